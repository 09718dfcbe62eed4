/*
 * Splits a long table over several sheets, giving their number and their names.
 */
#include "comparison/sheet_parts.h"

#include <algorithm>

namespace ampgen::comparison {

std::int64_t SheetsFor(std::int64_t rows, std::uint32_t sheet_rows) {
  const std::int64_t per_sheet = std::max<std::int64_t>(1, static_cast<std::int64_t>(sheet_rows) - 1);
  // Rounds up: 4 rows at 3 a sheet give (4 + 2) / 3 = 2; no rows still give 1.
  return std::max<std::int64_t>(1, (rows + per_sheet - 1) / per_sheet);
}

std::string SheetPartName(const std::string& name, std::int64_t index) {
  constexpr std::size_t kLongest = 31;
  const std::string suffix = index == 0 ? "" : " (" + std::to_string(index + 1) + ")";
  // Characters, not bytes: cut where no UTF-8 character goes on.
  std::size_t end = 0, characters = 0;
  // The suffix is ASCII, so its bytes count as characters: " (2)" leaves 27 for the name.
  while (end < name.size() && characters + suffix.size() < kLongest) {
    ++end;
    while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    ++characters;
  }
  return name.substr(0, end) + suffix;
}

}  // namespace ampgen::comparison
