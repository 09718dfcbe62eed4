// Fixed-width text fields: N bytes of ISO-8859-1, left-aligned and padded on
// the right with blanks, no terminator. One byte is one character, so cutting
// a value to the width never splits a character.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace records {

inline constexpr char kBlank = ' ';

// Compares two texts as if the shorter were padded with blanks, so "0" equals
// "0 " and "00" does not equal "0".
inline std::strong_ordering ComparePadded(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : kBlank);
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : kBlank);
    if (ca != cb) return ca <=> cb;
  }
  return std::strong_ordering::equal;
}

inline std::string_view TrimTrailingBlanks(std::string_view text) {
  std::size_t length = text.size();  // a plain loop: this runs for every text field written
  while (length > 0 && text[length - 1] == kBlank) --length;
  return text.substr(0, length);
}

// Copies `value` into `field`, keeping its first `field_size` bytes or
// padding it with blanks.
inline void AssignPadded(char* field, std::size_t field_size, std::string_view value) {
  const std::size_t n = std::min(field_size, value.size());
  if (n > 0) std::memcpy(field, value.data(), n);
  std::memset(field + n, kBlank, field_size - n);
}

template <std::size_t N>
struct Text {
  static constexpr std::size_t kSize = N;
  char bytes[N];

  // Assignment cuts a longer value to its first N characters and pads a
  // shorter one with blanks.
  Text& operator=(std::string_view value) {
    AssignPadded(bytes, N, value);
    return *this;
  }
  template <std::size_t M>
  Text& operator=(const Text<M>& other) {
    return *this = other.view();
  }

  void Clear() { std::memset(bytes, kBlank, N); }

  std::string_view view() const { return {bytes, N}; }
  std::string_view trimmed() const { return TrimTrailingBlanks(view()); }
  std::string str() const { return std::string(view()); }

  // The blank-padding comparison, against any text or string.
  friend bool operator==(const Text& a, std::string_view b) { return ComparePadded(a.view(), b) == 0; }
  template <std::size_t M>
  friend bool operator==(const Text& a, const Text<M>& b) {
    return ComparePadded(a.view(), b.view()) == 0;
  }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) { return ComparePadded(a.view(), b); }
};

}  // namespace records
