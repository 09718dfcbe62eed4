// The message that ends a batch run in the window: what the run did, and
// every file that failed with its reason.
#pragma once

#include <string>
#include <vector>

#include "entry/procedure.h"

namespace ampgen {

// What happened between two states of the counts.
RunCounts Difference(const RunCounts& after, const RunCounts& before);

// `run` holds the counts of the one run; `left_marked`, the rows still
// marked after it; `failures`, one text per failed file.
std::string RunSummaryText(const RunCounts& run, int left_marked, const std::vector<std::string>& failures);

}  // namespace ampgen
