// `ampgen export`: any record file as CSV, every record in the order the
// module reads it and every field in layout order.
#pragma once

#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct ExportOptions {
  std::string file;
  std::string output;  // empty: standard output
  bool replace = false;
  bool verbose = false;  // --verbose: a failure's reason with the database's own words
};

// The lines go out as the records are read, so that no file is held in
// memory. An output file is put in place only once the whole record file has
// been read, so one that fails halfway leaves no partial CSV behind; on
// standard output the lines before the failure have gone out, and the
// message says after how many records it came. The exit code.
int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
