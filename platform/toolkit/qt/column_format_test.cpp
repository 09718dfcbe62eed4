/*
 * Checks the column format parser on whole format strings: first a realistic six-column list, then
 * the less common modifiers and the empty format. Pictures are checked through the fields the
 * parser passes on, which also shows that it found where each picture starts and ends.
 */
#include "platform/toolkit/qt/column_format.h"

#include <gtest/gtest.h>

namespace toolkit::qt {
namespace {

TEST(ColumnFormat, ReadsWidthsHeadingsBordersResizingAndPictures) {
  const auto columns =
      ParseColumnFormat("57L|M~Nombre~@s13@44L|M~Fecha~@d6.@38L|M~Hora~@t4.@57L|M~Size~@n-13@25L|M@n3@12L|M@n3@");
  // The size is asserted first because the loop and the checks below index six entries.
  ASSERT_EQ(6u, columns.size());
  const int widths[] = {57, 44, 38, 57, 25, 12};
  const char* headings[] = {"Nombre", "Fecha", "Hora", "Size", "", ""};
  const Picture::Kind kinds[] = {Picture::Kind::kString, Picture::Kind::kDate,   Picture::Kind::kTime,
                                 Picture::Kind::kNumber, Picture::Kind::kNumber, Picture::Kind::kNumber};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(widths[i], columns[i].width);
    EXPECT_EQ(headings[i], columns[i].heading);
    EXPECT_EQ(kinds[i], columns[i].picture.kind);
    EXPECT_EQ(ListColumn::Justify::kLeft, columns[i].justify);
    EXPECT_TRUE(columns[i].right_border);
    EXPECT_TRUE(columns[i].resizable);
  }
  EXPECT_EQ(13, columns[0].picture.width);
  // The "." of "@d6.@" belongs to the picture, and the "38" after the closing "@" starts the next
  // column.
  EXPECT_EQ('.', columns[1].picture.separator);
  EXPECT_EQ(4, columns[2].picture.width);
  EXPECT_TRUE(columns[3].picture.sign);
  EXPECT_EQ(3, columns[5].picture.width);
}

TEST(ColumnFormat, OtherJustificationsOffsetsAndPlainColumns) {
  const auto columns = ParseColumnFormat("40R(2)~Total~C(0)@n9@30C@s5@20L@d6@");
  ASSERT_EQ(3u, columns.size());
  // The "C(0)" after the heading is read past, so the column keeps its "R".
  EXPECT_EQ(ListColumn::Justify::kRight, columns[0].justify);
  EXPECT_EQ("Total", columns[0].heading);
  // A width of 9 shows that the parser found its place again after both bracketed offsets.
  EXPECT_EQ(9, columns[0].picture.width);
  EXPECT_EQ(ListColumn::Justify::kCenter, columns[1].justify);
  EXPECT_FALSE(columns[1].right_border);
  EXPECT_FALSE(columns[1].resizable);
  EXPECT_EQ(Picture::Kind::kDate, columns[2].picture.kind);
  EXPECT_TRUE(ParseColumnFormat("").empty());
}

}  // namespace
}  // namespace toolkit::qt
