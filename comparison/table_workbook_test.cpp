#include "comparison/table_workbook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace ampgen::comparison {
namespace {

// Each sheet of a workbook, as openpyxl reads it back: its name, then one
// line per row with its cells between bars.
std::string ReadBack(const std::string& workbook) {
  const auto read = testsupport::RunCommand({AMPGEN_PYTHON3, "-c",
                                             "import sys, openpyxl\n"
                                             "for ws in openpyxl.load_workbook(sys.argv[1]):\n"
                                             "    print('[' + ws.title + ']')\n"
                                             "    for r in ws.iter_rows(values_only=True):\n"
                                             "        print('|'.join(str(v) for v in r))\n",
                                             workbook});
  EXPECT_EQ(0, read.exit_code) << read.err;
  return read.out;
}

// A table of `rows` rows: a text and a whole number each.
TableSheet Numbered(std::int64_t rows) {
  TableSheet sheet;
  sheet.name = "Cambios";
  sheet.heading = "Cambios";
  sheet.columns = {{"Documento", false}, {"Filas", true}};
  sheet.rows = rows;
  sheet.cells = [](std::int64_t r, std::vector<SheetCell>& cells) {
    cells[0] = {"D" + std::to_string(r + 1)};
    cells[1] = {"", r + 1};
  };
  return sheet;
}

// What the workbook of `rows` rows must hold with sheets of four rows: the
// header and three rows a sheet, the further sheets named after the first.
std::string Expected(std::int64_t rows) {
  std::string want;
  for (std::int64_t r = 0, sheet = 0; r < rows || sheet == 0; ++sheet) {
    want += sheet == 0 ? "[Cambios]\n" : "[Cambios (" + std::to_string(sheet + 1) + ")]\n";
    want += "Documento|Filas\n";
    for (int i = 0; i < 3 && r < rows; ++i, ++r)
      want += "D" + std::to_string(r + 1) + "|" + std::to_string(r + 1) + "\n";
  }
  return want;
}

// Past a sheet's limit of rows the rows go on in "Cambios (2)" and so on:
// none is left out, at the limit, one over it or several sheets over.
TEST(TableWorkbook, RowsPastASheetsLimitGoOnInFurtherSheets) {
  const testsupport::TempDir dir;
  for (const std::int64_t rows : {0, 3, 4, 10}) {
    const std::string path = dir.file("t" + std::to_string(rows) + ".xlsx");
    std::int64_t heard = 0;
    EXPECT_EQ(std::nullopt, WriteTableWorkbook(Numbered(rows), path, {.sheet_rows = 4},
                                               [&](std::int64_t written) { heard = written; }));
    EXPECT_EQ(Expected(rows), ReadBack(path)) << rows << " rows";
    EXPECT_LE(heard, rows);
  }
}

// The sheet's name stays within a spreadsheet's 31 characters, its number
// included, and is never cut inside a character.
TEST(TableWorkbook, AFurtherSheetsNameStaysWithinItsLength) {
  EXPECT_EQ("Cambios", SheetPartName("Cambios", 0));
  EXPECT_EQ("Cambios (12)", SheetPartName("Cambios", 11));
  const std::string long_name = "Cotización de cada periodo y empresa";
  EXPECT_EQ("Cotización de cada periodo y em", SheetPartName(long_name, 0));
  EXPECT_EQ("Cotización de cada periodo  (2)", SheetPartName(long_name, 1));
  EXPECT_EQ(1, SheetsFor(0, 4));
  EXPECT_EQ(1, SheetsFor(3, 4));
  EXPECT_EQ(2, SheetsFor(4, 4));
}

}  // namespace
}  // namespace ampgen::comparison
