// The variables that hold the record files' names, one per process: the
// comparison file has its own, the two input formats share one. The store
// reads them at Open and Remove.
#pragma once

#include "records/zero_terminated.h"

namespace records {

extern FileNameVariable ComparisonFileName;
extern FileNameVariable InputFileName;

}  // namespace records
