// `ampgen report`: the totals and the differing rows of a comparison file, as
// a table to read or as CSV for a spreadsheet.
#pragma once

#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct ReportOptions {
  std::string file;
  bool csv = false;
};

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
