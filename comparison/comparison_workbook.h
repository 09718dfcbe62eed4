// The comparison as a workbook for a spreadsheet, in the users' language:
//   Resumen        per period and company the rows and the totals of the
//                  previous and current base income and contribution, a total
//                  line and a column chart of the two contributions;
//   Solo anterior, Solo actual, Cambios
//                  the rows that the report lists, by kind;
//   Comparación    every row of the comparison file with every field.
// Texts stay texts (leading zeros and all), numbers are numbers with their
// formats, differences and totals are formulas. The rows are streamed: the
// file is read twice (once to count, once to write), both readings in one
// opening of it, and the library keeps one row of each sheet in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comparison/comparison_rows.h"
#include "comparison/sheet_parts.h"

namespace ampgen::comparison {

struct WorkbookOptions {
  bool replace = false;  // write over an existing workbook
  // The rows a sheet holds, its header included: a spreadsheet's own limit.
  // Past it the rows go on in "Comparación (2)" and so on.
  std::uint32_t sheet_rows = kSheetRowLimit;
};

// Told the rows written so far of every row of the file, now and then while
// the rows are written (on the thread that writes).
using WorkbookProgress = std::function<void(std::int64_t written, std::int64_t rows)>;

struct WrittenWorkbook {
  std::string failed_file;  // empty on success; else the file the reason is about
  std::string reason;
  std::int64_t rows = 0;            // of the comparison file
  std::vector<std::string> sheets;  // in order
};

// Writes the workbook of `comparison_file`, open in `rows`, to `workbook`:
// all of it or, when something fails, nothing.
WrittenWorkbook WriteComparisonWorkbook(ComparisonRows& rows, const std::string& comparison_file,
                                        const std::string& workbook, const WorkbookOptions& options,
                                        const WorkbookProgress& progress = {});

}  // namespace ampgen::comparison
