// How a text or a number takes up a line: the characters of a UTF-8 text,
// and whole numbers with their digits grouped in thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The characters of a UTF-8 text, which is what a terminal or a spreadsheet
// column gives a place to each of for the letters of ISO-8859-1.
std::size_t DisplayWidth(std::string_view utf8);

// 1500000 as "1,500,000", or with another separator ("1.500.000").
std::string GroupedDigits(std::int64_t value, char separator = ',');

}  // namespace platform
