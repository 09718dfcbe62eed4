// The bounds of the CSV that `import` reads, for any of the record formats,
// so that a huge cell or line is refused as soon as it passes them.
#pragma once

#include "tools/ampgen/csv.h"

namespace ampgen::cli {

// A header names fields, each once: no more cells than the fields of a
// record, none longer than the name of a field or a group.
CsvLimits HeaderLimits();

// A line holds no more values than a record has fields, and none longer than
// the widest field takes.
CsvLimits ValueLimits();

}  // namespace ampgen::cli
