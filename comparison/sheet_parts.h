// What a table too long for one sheet becomes: its rows go on in further
// sheets, "Cambios", "Cambios (2)", "Cambios (3)" and so on, each under the
// same header, so that no row is left out at a spreadsheet's limit.
#pragma once

#include <cstdint>
#include <string>

namespace ampgen::comparison {

// A spreadsheet's own limit of rows a sheet holds, its header included.
inline constexpr std::uint32_t kSheetRowLimit = 1'048'576;

// How many sheets of `sheet_rows` rows (the header one of them) `rows` rows
// take: one at least, for the header alone.
std::int64_t SheetsFor(std::int64_t rows, std::uint32_t sheet_rows);

// The name of the sheet `index` (from 0) of the series `name`, at most the
// 31 characters a sheet's name may have.
std::string SheetPartName(const std::string& name, std::int64_t index);

}  // namespace ampgen::comparison
