// The toolkit's standard date and time serials: a date is the number of days
// since 28 December 1800 (so 1 January 1801 is day 4); a time is hundredths
// of a second since midnight, plus one (so midnight is 1 and 0 means none).
#pragma once

#include <cstdint>

namespace platform {

struct CivilDate {
  int year, month, day;
};
struct TimeOfDay {
  int hours, minutes, seconds, hundredths;
};

std::int32_t StandardDate(CivilDate date);
CivilDate FromStandardDate(std::int32_t serial);
std::int32_t StandardTime(TimeOfDay time);
TimeOfDay FromStandardTime(std::int32_t serial);

}  // namespace platform
