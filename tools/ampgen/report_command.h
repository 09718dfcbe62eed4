// `ampgen report`: the totals and the differing rows of a comparison file, as
// a table to read, as CSV, or as a workbook for a spreadsheet.
#pragma once

#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct ReportOptions {
  std::string file;
  bool csv = false;
  std::string xlsx;  // the workbook to write, when not empty
  bool replace = false;
};

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
