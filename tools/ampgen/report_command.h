// `ampgen report`: the totals and the differing rows of a comparison file, as
// a table to read, as CSV, or as a workbook for a spreadsheet.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct ReportOptions {
  std::string file;
  bool csv = false;
  std::string xlsx;  // the workbook to write, when not empty
  bool replace = false;
  // The widest line the table may have (0: any): the terminal's width.
  std::size_t width = 0;
  bool verbose = false;  // --verbose: a failure's reason with the database's own words
};

// The width of the terminal that standard output writes to, or COLUMNS
// when it is set; 0 when neither says.
std::size_t OutputWidth();

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
