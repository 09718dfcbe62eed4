/*
 * Measures UTF-8 texts and groups the digits of whole numbers.
 */
#include "platform/text/text_width.h"

#include <algorithm>

namespace platform {

std::size_t DisplayWidth(std::string_view utf8) {
  // Bytes of the form 10xxxxxx continue a character and are not counted.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string GroupedDigits(std::int64_t value, char separator) {
  const bool negative = value < 0;
  // Negating as unsigned avoids overflow for the lowest 64-bit value.
  std::string digits =
      std::to_string(negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
  // Working from the right, 1500000 becomes 1500,000 and then 1,500,000.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, separator);
  return negative ? "-" + digits : digits;
}

}  // namespace platform
