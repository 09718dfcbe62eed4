// Whether two workbooks hold the same cells: the same sheets by name, in
// order, and in each the same cells with the same values and formulas,
// read from the workbooks' XML as it streams out of `unzip -p`. A string
// counts the same shared or inline; a number the same when it differs in
// the last digits of its printing only. Formats, column widths, filters and
// charts are not compared.
#pragma once

#include <string>

namespace bench {

// What differs first; empty when nothing does.
std::string SameWorkbookCells(const std::string& a, const std::string& b);

}  // namespace bench
