/*
 * Turns blank-padded record fields into the month and name strings that ReadPreviousFormat stores,
 * with no shared state.
 */
#include "consolidation/previous_format_fields.h"

#include "records/layouts/text_field.h"

namespace ampgen {

std::string MonthTwoDigits(std::string_view field) {
  const auto first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return "00";
  const auto last = field.find_last_not_of(' ');
  const std::string_view digits = field.substr(first, last - first + 1);
  // Blanks between digits count here: "1 2" is three characters long and gives "00".
  if (digits.size() > 2) return "00";
  for (char c : digits)
    if (c < '0' || c > '9') return "00";
  return digits.size() == 1 ? std::string("0") + digits[0] : std::string(digits);
}

std::string ComposedName(std::string_view surname, std::string_view name) {
  // The joining blank stays even when one or both fields are blank.
  return std::string(records::TrimTrailingBlanks(surname)) + " " + std::string(records::TrimTrailingBlanks(name));
}

}  // namespace ampgen
