/*
 * Turns a window definition's font into a scale for its geometry. The font from WindowFont goes to
 * the DialogUnits constructor, which measures it once; X and Y then only multiply and round.
 */
#include "platform/toolkit/qt/dialog_units.h"

#include <QFontMetricsF>
#include <QStringList>
#include <cmath>

namespace toolkit::qt {

QFont WindowFont(const WindowDefinition& definition) {
  QFont font;
  QStringList families;
  if (!definition.font_face.empty()) families << QString::fromStdString(definition.font_face);
  if (definition.font_face.empty() || definition.font_face == "Arial") families << QStringLiteral("Liberation Sans");
  font.setFamilies(families);
  // A size of zero or less counts as not set and becomes 8 points.
  font.setPointSize(definition.font_size > 0 ? definition.font_size : 8);
  font.setWeight(static_cast<QFont::Weight>(definition.font_weight > 0 ? definition.font_weight : 400));
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetricsF metrics(font);
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  x_unit_ = metrics.horizontalAdvance(kLetters) / kLetters.size() / 4.0;
  y_unit_ = metrics.height() / 8.0;
}

// Halves round away from zero: with 1.5 pixels per unit, 3 units are 4.5 and give 5.
int DialogUnits::X(int units) const { return static_cast<int>(std::lround(units * x_unit_)); }
int DialogUnits::Y(int units) const { return static_cast<int>(std::lround(units * y_unit_)); }

}  // namespace toolkit::qt
