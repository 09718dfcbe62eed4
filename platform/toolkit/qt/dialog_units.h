// Dialog units, the unit of a window definition's geometry: across, a
// quarter of the window font's average character width (the mean advance of
// the 52 letters A-Z and a-z); down, an eighth of the font's height.
#pragma once

#include <QFont>
#include <QRect>

#include "platform/toolkit/toolkit.h"

namespace toolkit::qt {

// The window's font: its face (Arial; Liberation Sans, which has Arial's
// metrics, where Arial is absent), size in points and weight.
QFont WindowFont(const WindowDefinition& definition);

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const;  // pixels across
  int Y(int units) const;  // pixels down
  double x_unit() const { return x_unit_; }
  double y_unit() const { return y_unit_; }

 private:
  double x_unit_;
  double y_unit_;
};

}  // namespace toolkit::qt
