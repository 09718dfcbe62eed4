/*
 * Checks the parsing and formatting of pictures together, by comparing the text that each picture
 * gives for known values. Dates and times mostly start from calendar values converted to serials,
 * so these cases also depend on the standard date and time conversions.
 */
#include "platform/toolkit/qt/picture.h"

#include <gtest/gtest.h>

#include "platform/datetime/standard_datetime.h"

namespace toolkit::qt {
namespace {

TEST(Picture, DatesAsDayMonthAndYearWithFullStops) {
  const Picture d6 = Picture::Parse("@d6.");
  EXPECT_EQ(Picture::Kind::kDate, d6.kind);
  EXPECT_EQ("31.12.2004", d6.FormatNumber(platform::StandardDate({2004, 12, 31})));
  // Pins the serial scale itself: 4 is the first of January 1801.
  EXPECT_EQ("01.01.1801", d6.FormatNumber(4));
  // With nothing after the number the separator falls back to "/".
  EXPECT_EQ("05/03/2024", Picture::Parse("@d6").FormatNumber(platform::StandardDate({2024, 3, 5})));
  EXPECT_EQ("2024-03-05", Picture::Parse("@d10-").FormatNumber(platform::StandardDate({2024, 3, 5})));
  EXPECT_EQ("", d6.FormatNumber(0));  // no date
}

TEST(Picture, TimesAsHoursMinutesAndSecondsWithFullStops) {
  const Picture t4 = Picture::Parse("@t4.");
  EXPECT_EQ("17.30.05", t4.FormatNumber(platform::StandardTime({17, 30, 5, 0})));
  EXPECT_EQ("00.00.00", t4.FormatNumber(1));  // midnight
  // The 99 hundredths are dropped, not rounded up into the next second.
  EXPECT_EQ("23.59.59", t4.FormatNumber(platform::StandardTime({23, 59, 59, 99})));
  EXPECT_EQ("08:15", Picture::Parse("@t1").FormatNumber(platform::StandardTime({8, 15, 0, 0})));
  EXPECT_EQ("", t4.FormatNumber(0));  // no time
}

TEST(Picture, WholeNumbersWithTheirSignAndNoGrouping) {
  const Picture size = Picture::Parse("@n-13");
  EXPECT_TRUE(size.sign);
  EXPECT_EQ(13, size.width);
  EXPECT_EQ("1234567", size.FormatNumber(1234567));
  EXPECT_EQ("-42", size.FormatNumber(-42));
  EXPECT_EQ("2147483647", size.FormatNumber(2147483647));
  const Picture n3 = Picture::Parse("@n3");
  EXPECT_EQ("16", n3.FormatNumber(16));
  EXPECT_EQ("255", n3.FormatNumber(255));
  EXPECT_EQ("0", n3.FormatNumber(0));
  // Four digits against a width of 3: the value is replaced as a whole, never cut to a wrong
  // number.
  EXPECT_EQ("###", n3.FormatNumber(1000));  // does not fit
}

TEST(Picture, TextKeepsItsFirstCharactersWithoutSplittingOne) {
  const Picture s13 = Picture::Parse("@s13");
  EXPECT_EQ("amv01002.dat", s13.FormatText("amv01002.dat"));
  // The cut comes after exactly 13 characters, 2 + 1 + 6 + 1 + 3.
  EXPECT_EQ("am-nombre-muy", s13.FormatText("am-nombre-muy-largo.dat"));
  EXPECT_EQ("año", Picture::Parse("@s3").FormatText("años"));  // "ñ" is two bytes, one character
  EXPECT_EQ(4u, CharacterCount("años"));
  // An empty picture parses to kNone with width 0, so the text passes unchanged.
  EXPECT_EQ("anything", Picture::Parse("").FormatText("anything"));
}

}  // namespace
}  // namespace toolkit::qt
