// The texts of a batch run in the window: the question about an existing
// comparison file, and the message that ends the run, saying what it did
// and every file that failed with its reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entry/procedure.h"

namespace ampgen {

// What happened between two states of the counts.
RunCounts Difference(const RunCounts& after, const RunCounts& before);

// A file's whole name as a message shows it: whole when short, else cut in
// the middle, so that its end (the file and its directory) stays.
std::string ShownName(std::string_view name);

// Under the question whether to empty the comparison file `comparison`,
// which holds `rows`: what a yes does.
std::string EmptyingAtStake(const std::string& comparison, std::int32_t rows, bool nothing_marked);

// Where a run read and wrote.
struct RunPlaces {
  std::string comparison;  // the comparison file's whole name
  // The directory of the marked files when it is not the comparison file's; empty when it is.
  std::string other_directory;
};

// `run` holds the counts of the one run; `left_marked`, the rows still
// marked after it; `failures`, one text per failed file.
std::string RunSummaryText(const RunCounts& run, const RunPlaces& places, int left_marked,
                           const std::vector<std::string>& failures);

// The same for a run in two passes: `first` and `second` hold the counts
// of each.
std::string TwoPassSummaryText(const RunCounts& first, const RunCounts& second, const RunPlaces& places,
                               int left_marked, const std::vector<std::string>& failures);

// What undoing an emptying did: `rows` are back in `comparison`, and the
// `run_rows` the run had left are in the copy.
std::string UndoneText(const std::string& comparison, std::int32_t rows, std::int32_t run_rows);

}  // namespace ampgen
