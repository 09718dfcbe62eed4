// A list's column format, as "57L|M~Nombre~@s13@44L|M~Fecha~@d6.@": for each
// column its width in dialog units, its justification ("L" left, "R" right,
// "C" centred, "D" decimal, which is shown right-justified), "|" for a line
// along its right edge, "M" when the user may change its width, an optional
// heading between tildes and its display picture between two "@" signs.
// An offset in brackets after a justification, and any other modifier, are
// read and not used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/qt/picture.h"

namespace toolkit::qt {

struct ListColumn {
  enum class Justify { kLeft, kRight, kCenter };
  int width = 0;  // dialog units
  Justify justify = Justify::kLeft;
  bool right_border = false;
  bool resizable = false;
  std::string heading;
  Picture picture;
};

std::vector<ListColumn> ParseColumnFormat(std::string_view format);

}  // namespace toolkit::qt
