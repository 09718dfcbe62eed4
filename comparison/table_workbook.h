// One table as a workbook of one sheet: the rows a window shows, in the
// order and under the filters it shows them, with texts as texts and
// numbers as numbers, the header row frozen and printed on every page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ampgen::comparison {

struct SheetColumn {
  std::string title;
  bool number = false;
  int decimals = 0;  // numbers: how many of their last digits are decimals
};

struct SheetCell {
  std::string text;
  std::int64_t number = 0;
};

struct TableSheet {
  std::string name;     // the sheet's, at most 31 characters
  std::string heading;  // printed at the top of every page: what the table holds, under which filters
  std::vector<SheetColumn> columns;
  std::int64_t rows = 0;
  // Fills the cells of row `row` (from 0), one per column.
  std::function<void(std::int64_t row, std::vector<SheetCell>& cells)> cells;
};

// Writes the sheet to `workbook`: all of it or, when something fails,
// nothing; the reason then, in English as the workbook's reasons are.
// `progress` hears the rows written now and then.
std::optional<std::string> WriteTableWorkbook(const TableSheet& sheet, const std::string& workbook, bool replace,
                                              const std::function<void(std::int64_t written)>& progress = {});

}  // namespace ampgen::comparison
