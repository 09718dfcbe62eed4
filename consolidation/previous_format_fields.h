// How the previous-format reader turns a record's fields into the work
// record's: the month as two digits and the composed name.
#pragma once

#include <string>
#include <string_view>

namespace ampgen {

// The month field read as a whole number, blanks around the digits not
// counting, written in exactly two digits ("3 " and " 3" give "03"). A field
// that is not one or two digits with blanks around them (letters, a sign, a
// point, blanks only) gives "00", so that its row still shows up.
std::string MonthTwoDigits(std::string_view month_field);

// The surname without its trailing blanks, one blank, the name without its
// trailing blanks. Leading blanks stay.
std::string ComposedName(std::string_view surname, std::string_view name);

}  // namespace ampgen
