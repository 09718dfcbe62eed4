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
};

// The whole file is read before anything is written, so a file that fails
// halfway leaves no partial CSV behind. The exit code.
int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
