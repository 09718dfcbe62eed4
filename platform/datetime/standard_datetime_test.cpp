/*
 * Checks the date and time serials at their fixed points and by round trips through both
 * conversions.
 */
#include "platform/datetime/standard_datetime.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(StandardDateTime, CountsFromTheToolkitsEpochAndBack) {
  EXPECT_EQ(4, StandardDate({1801, 1, 1}));
  EXPECT_EQ(0, StandardDate({1800, 12, 28}));
  // Each date goes to its serial and back; 29 February 2000 exists because a century year
  // divisible by 400 is a leap year.
  for (CivilDate d :
       {CivilDate{2004, 12, 31}, CivilDate{2000, 2, 29}, CivilDate{2026, 12, 22}, CivilDate{1801, 1, 1}}) {
    const CivilDate back = FromStandardDate(StandardDate(d));
    EXPECT_EQ(d.year, back.year);
    EXPECT_EQ(d.month, back.month);
    EXPECT_EQ(d.day, back.day);
  }
  EXPECT_EQ(1, StandardTime({0, 0, 0, 0}));
  const TimeOfDay t = FromStandardTime(StandardTime({17, 30, 5, 0}));
  EXPECT_EQ(17, t.hours);
  EXPECT_EQ(30, t.minutes);
  EXPECT_EQ(5, t.seconds);
}

}  // namespace
}  // namespace platform
