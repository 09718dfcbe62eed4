// `ampgen copy`: a record file copied, record for record, to another name,
// in a directory or on a server: the way between the two.
#pragma once

#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct CopyOptions {
  std::string source;
  std::string target;
  bool replace = false;
  bool verbose = false;  // --verbose: a failure's reason with the database's own words
};

// Writes the target whole or not at all. The exit code.
int RunCopy(const CopyOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
