// Display pictures: how a control or a list column turns a value into text.
//
//   @sN    text, its first N characters (UTF-8 characters, not bytes)
//   @dN.   a standard date serial; @d6 is day, month and four-digit year
//          (31/12/2004), @d1 month/day/yy, @d2 month/day/yyyy, @d5 day/month/yy,
//          @d10 yyyy/mm/dd. The character after the number replaces the "/":
//          "." a full stop, "-" a hyphen, "_" a blank, "`" a comma.
//   @tN.   a standard time serial; @t1 hh:mm, @t4 hh:mm:ss (hours 00 to 23);
//          the separator as for dates.
//   @n-N   a whole number in at most N characters; "-" asks for the minus
//          sign of a negative value (a negative value always shows it). A
//          number that does not fit shows N "#" characters. No digit grouping.
//
// A date or time of 0 means none and shows as blank. An unknown picture
// shows a number in full and a text as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit::qt {

struct Picture {
  enum class Kind { kNone, kString, kDate, kTime, kNumber };
  Kind kind = Kind::kNone;
  int width = 0;       // @sN, @nN: characters; @dN, @tN: the variant's number
  char separator = 0;  // dates and times: 0 for the variant's own
  bool sign = false;   // @n: a leading minus sign asked for

  static Picture Parse(std::string_view text);

  std::string FormatText(std::string_view utf8) const;
  std::string FormatNumber(std::int64_t value) const;
};

// The first `characters` UTF-8 characters of `utf8`; a character is never split.
std::string_view FirstCharacters(std::string_view utf8, std::size_t characters);
// How many UTF-8 characters `utf8` holds (a stray byte counts as one).
std::size_t CharacterCount(std::string_view utf8);

}  // namespace toolkit::qt
