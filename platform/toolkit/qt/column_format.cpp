/*
 * Turns a list's format text into columns in a single pass from left to right, with `i` as the one
 * position all steps share. Each round reads a width, then modifiers up to an "@", then the
 * picture, and adds one column. Bad input is not reported: an unclosed heading, bracket or picture
 * runs to the end of the text, and a column without a picture keeps the default one.
 */
#include "platform/toolkit/qt/column_format.h"

#include <cctype>
#include <cstring>

namespace toolkit::qt {

std::vector<ListColumn> ParseColumnFormat(std::string_view format) {
  std::vector<ListColumn> columns;
  std::size_t i = 0;
  auto digit = [&](std::size_t at) {
    return at < format.size() && std::isdigit(static_cast<unsigned char>(format[at]));
  };
  while (i < format.size()) {
    ListColumn column;
    while (digit(i)) column.width = column.width * 10 + (format[i++] - '0');
    // The modifiers, up to the picture.
    while (i < format.size() && format[i] != '@') {
      const char c = format[i++];
      switch (std::toupper(static_cast<unsigned char>(c))) {
        case 'L':
          column.justify = ListColumn::Justify::kLeft;
          break;
        case 'R':
        case 'D':
          column.justify = ListColumn::Justify::kRight;
          break;
        case 'C':
          column.justify = ListColumn::Justify::kCenter;
          break;
        case '|':
          column.right_border = true;
          break;
        case 'M':
          column.resizable = true;
          break;
        case '(':
          while (i < format.size() && format[i] != ')') ++i;
          if (i < format.size()) ++i;
          break;
        case '~': {
          const std::size_t end = format.find('~', i);
          column.heading =
              std::string(format.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
          i = end == std::string_view::npos ? format.size() : end + 1;
          // A heading may carry a justification of its own, with its offset.
          if (i + 1 < format.size() && std::strchr("LRCDlrcd", format[i]) != nullptr && format[i + 1] == '(') {
            // Only a letter with a bracket after it is skipped. A letter alone is left to the
            // modifier loop and sets the column's own justification, as the R in "~Total~R@n5@".
            i = format.find(')', i);
            i = i == std::string_view::npos ? format.size() : i + 1;
          }
          break;
        }
        default:
          break;
      }
    }
    if (i < format.size()) {  // the picture, between two "@"
      const std::size_t end = format.find('@', i + 1);
      // The opening "@" is passed on and the closing one is not: "@s13@" is parsed as "@s13".
      column.picture =
          Picture::Parse(format.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end == std::string_view::npos ? format.size() : end + 1;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace toolkit::qt
