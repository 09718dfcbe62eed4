// Names and paths kept as zero-terminated strings of fixed capacity, as the
// host's globals are. The capacity counts the terminator; a longer value is
// cut.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace records {

template <std::size_t Capacity>
std::string_view ZView(const char (&text)[Capacity]) {
  return {text, strnlen(text, Capacity)};
}

// Whether `value` fits whole into a string of this capacity.
template <std::size_t Capacity>
constexpr bool ZFits(std::string_view value) {
  return value.size() < Capacity;
}

template <std::size_t Capacity>
void ZAssign(char (&text)[Capacity], std::string_view value) {
  const std::size_t n = value.size() < Capacity ? value.size() : Capacity - 1;
  if (n > 0) std::memcpy(text, value.data(), n);
  std::memset(text + n, 0, Capacity - n);
}

// The name of a record file, which the store reads at Open and Remove. One
// per process, like the host's globals; 254 characters, as the host's file
// names have.
struct FileNameVariable {
  static constexpr std::size_t kCapacity = 255;
  char text[kCapacity];

  std::string_view view() const { return ZView(text); }
  void Assign(std::string_view value) { ZAssign(text, value); }
};

}  // namespace records
