// For the workbook's read-back test: writes the workbook of a comparison file
// with sheets of a few rows, so that the rows going on in "Comparación (2)"
// and the like can be seen without a million of them.
//
//   comparison_workbook_at_limit COMPARISON_FILE WORKBOOK ROWS_PER_SHEET
#include <cstdlib>
#include <iostream>
#include <string>

#include "comparison/comparison_workbook.h"
#include "tools/ampgen/record_formats.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) < 2) {
    std::cerr << "usage: comparison_workbook_at_limit COMPARISON_FILE WORKBOOK ROWS_PER_SHEET (2 or more)\n";
    return 2;
  }
  ampgen::comparison::ComparisonRows rows;
  if (auto reason = ampgen::cli::OpenComparisonFile(rows, argv[1])) {
    std::cerr << argv[1] << ": " << *reason << "\n";
    return 1;
  }
  const auto written = ampgen::comparison::WriteComparisonWorkbook(
      rows, argv[1], argv[2], {.replace = true, .sheet_rows = static_cast<std::uint32_t>(std::atoi(argv[3]))});
  if (!written.reason.empty()) {
    std::cerr << written.failed_file << ": " << written.reason << "\n";
    return 1;
  }
  for (const auto& sheet : written.sheets) std::cout << sheet << "\n";
  return 0;
}
