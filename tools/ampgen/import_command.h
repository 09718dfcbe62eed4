// `ampgen import`: a new record file from a CSV file whose first line names
// the columns by their field names, in any order.
#pragma once

#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct ImportOptions {
  std::string format;  // "current", "previous" or "comparison"
  std::string csv;
  std::string file;
  bool replace = false;
  bool verbose = false;  // --verbose: a failure's reason with the database's own words
};

// Writes the file only when every line is good; otherwise names each bad
// line and column on `err` and leaves the file as it was. The exit code.
int RunImport(const ImportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
