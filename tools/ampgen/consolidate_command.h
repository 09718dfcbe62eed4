// `ampgen consolidate`: the batch run of "Procesar Marcados" without the
// window, over the files named on the command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ampgen::cli {

struct ConsolidateOptions {
  std::string data;                 // the host's data directory
  bool previous = false;            // the check box: the files are in the previous format
  bool formats_from_files = false;  // each file's format read from it, in two passes when both are there
  bool delete_existing = false;     // the answer to the question about an existing comparison file
  bool keep_existing = false;
  std::vector<std::string> files;  // the marked rows, in order
  bool verbose = false;            // --verbose: a failure's reason with the database's own words
};

// The module's messages go to standard error, the counts of the run to
// `out`. The exit code: 1 when a file failed or the run ended early.
int RunConsolidate(const ConsolidateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
