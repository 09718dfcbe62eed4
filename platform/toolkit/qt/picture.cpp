/*
 * Turns a stored value into display text in two stages: Parse reads a picture string into a small
 * plain struct, and FormatText or FormatNumber then applies it to a value. FormatNumber passes
 * dates and times to helpers that put one separator between padded fields; a serial outside their
 * range gives an empty string. The UTF-8 functions find characters by skipping continuation bytes
 * and check nothing else about the encoding.
 */
#include "platform/toolkit/qt/picture.h"

#include <cctype>
#include <cstdio>

#include "platform/datetime/standard_datetime.h"

namespace toolkit::qt {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char SeparatorOf(char c) {
  switch (c) {
    case '.':
      return '.';
    case '-':
      return '-';
    case '_':
      return ' ';
    case '`':
      return ',';
    default:
      return 0;
  }
}

// The remainder also cuts a year to its last two digits: 2004 gives "04".
std::string TwoDigits(int v) {
  char out[4];
  std::snprintf(out, sizeof out, "%02d", v % 100);
  return out;
}

std::string FormatDate(std::int64_t serial, int variant, char separator) {
  // Checked before the cast to 32 bits, which could otherwise turn a larger serial into some other
  // date.
  if (serial <= 0 || serial > INT32_MAX) return {};
  const platform::CivilDate d = platform::FromStandardDate(static_cast<std::int32_t>(serial));
  const std::string s(1, separator != 0 ? separator : '/');
  const std::string year = std::to_string(d.year);
  switch (variant) {
    case 1:
      return TwoDigits(d.month) + s + TwoDigits(d.day) + s + TwoDigits(d.year);
    case 2:
      return TwoDigits(d.month) + s + TwoDigits(d.day) + s + year;
    case 5:
      return TwoDigits(d.day) + s + TwoDigits(d.month) + s + TwoDigits(d.year);
    case 10:
      return year + s + TwoDigits(d.month) + s + TwoDigits(d.day);
    default:
      return TwoDigits(d.day) + s + TwoDigits(d.month) + s + year;  // @d6
  }
}

std::string FormatTime(std::int64_t serial, int variant, char separator) {
  if (serial <= 0 || serial > 8'640'000) return {};
  const platform::TimeOfDay t = platform::FromStandardTime(static_cast<std::int32_t>(serial));
  const std::string s(1, separator != 0 ? separator : ':');
  if (variant == 1) return TwoDigits(t.hours) + s + TwoDigits(t.minutes);
  return TwoDigits(t.hours) + s + TwoDigits(t.minutes) + s + TwoDigits(t.seconds);  // @t4
}

}  // namespace

std::string_view FirstCharacters(std::string_view utf8, std::size_t characters) {
  std::size_t i = 0, count = 0;
  while (i < utf8.size()) {
    // Tested only at the start of a character, so the cut never falls inside one: for "añb" and 2
    // characters, i is 3, past both bytes of the "ñ". The result points into the caller's bytes.
    if (count == characters) return utf8.substr(0, i);
    ++i;
    while (i < utf8.size() && IsContinuation(utf8[i])) ++i;
    ++count;
  }
  return utf8;
}

std::size_t CharacterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8)
    if (!IsContinuation(c)) ++count;
  return count;
}

Picture Picture::Parse(std::string_view text) {
  Picture p;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '@') ++i;
  if (i >= text.size()) return p;
  const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
  switch (type) {
    case 's':
      p.kind = Kind::kString;
      break;
    case 'd':
      p.kind = Kind::kDate;
      break;
    case 't':
      p.kind = Kind::kTime;
      break;
    case 'n':
      p.kind = Kind::kNumber;
      break;
    default:
      return p;
  }
  // Without this step the digit loop would stop at the "-", and "@n-7" would keep width 0 instead
  // of 7.
  if (p.kind == Kind::kNumber && i < text.size() && text[i] == '-') {
    p.sign = true;
    ++i;
  }
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    p.width = p.width * 10 + (text[i++] - '0');
  // A character that SeparatorOf does not know leaves 0, and the formatter then uses "/" or ":".
  if ((p.kind == Kind::kDate || p.kind == Kind::kTime) && i < text.size()) p.separator = SeparatorOf(text[i]);
  return p;
}

std::string Picture::FormatText(std::string_view utf8) const {
  if (kind == Kind::kString && width > 0) return std::string(FirstCharacters(utf8, static_cast<std::size_t>(width)));
  return std::string(utf8);
}

std::string Picture::FormatNumber(std::int64_t value) const {
  switch (kind) {
    case Kind::kDate:
      return FormatDate(value, width, separator);
    case Kind::kTime:
      return FormatTime(value, width, separator);
    case Kind::kNumber: {
      // The minus sign counts towards the width: -1234 has five characters, so with width 4 it
      // shows as "####". Width 0 sets no limit.
      std::string out = std::to_string(value);
      if (width > 0 && out.size() > static_cast<std::size_t>(width))
        return std::string(static_cast<std::size_t>(width), '#');
      return out;
    }
    default:
      return std::to_string(value);
  }
}

}  // namespace toolkit::qt
