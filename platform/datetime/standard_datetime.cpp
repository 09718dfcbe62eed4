/*
 * Turns calendar dates and times of day into single integers and back. Dates pass through a day
 * count relative to 1970-01-01, and both directions shift it by the same kEpoch, which is what
 * makes them inverses.
 */
#include "platform/datetime/standard_datetime.h"

namespace platform {
namespace {

// Days from 1970-01-01 to a civil date, and back (Howard Hinnant's algorithms).
std::int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count as months of the previous year, so the leap day falls at the end of
  // the counted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  return {y, m, d};
}

// Comes to -61730, so 1970-01-01 has the serial 61730.
const std::int64_t kEpoch = DaysFromCivil(1800, 12, 28);

}  // namespace

std::int32_t StandardDate(CivilDate date) {
  return static_cast<std::int32_t>(DaysFromCivil(date.year, date.month, date.day) - kEpoch);
}

CivilDate FromStandardDate(std::int32_t serial) { return CivilFromDays(serial + kEpoch); }

// 17:30:05.00 is 63005 seconds, which gives 6300500 + 1 = 6300501.
std::int32_t StandardTime(TimeOfDay t) {
  return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths + 1;
}

TimeOfDay FromStandardTime(std::int32_t serial) {
  // Zero and negative serials read as midnight, the same as serial 1.
  std::int32_t v = serial > 0 ? serial - 1 : 0;
  const int hundredths = v % 100;
  v /= 100;
  return {v / 3600, (v / 60) % 60, v % 60, hundredths};
}

}  // namespace platform
