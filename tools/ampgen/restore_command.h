// `ampgen restore`: the comparison file put back as it was before the last
// run that emptied it, from the copy that run kept (AMP.dat.anterior).
#pragma once

#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct RestoreOptions {
  std::string data;      // the host's data directory, where AMP.dat is
  bool verbose = false;  // --verbose: a failure's reason with the database's own words
};

// The copy and the comparison file change places, so that a second restore
// undoes the first. What was done goes to `out`; exit code 1 when there is
// no copy, or a run holds the comparison file.
int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
