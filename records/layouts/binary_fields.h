// The two binary field types of the record layouts: a 32-bit signed integer
// stored little-endian, and an unsigned byte. The integer is kept as bytes so
// that records have no alignment gaps.
#pragma once

#include <cstdint>

namespace records {

struct Long {
  unsigned char bytes[4];

  operator std::int32_t() const {  // NOLINT(google-explicit-constructor): a field reads as its value
    const std::uint32_t u = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                            (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<std::int32_t>(u);
  }
  Long& operator=(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    bytes[0] = static_cast<unsigned char>(u);
    bytes[1] = static_cast<unsigned char>(u >> 8);
    bytes[2] = static_cast<unsigned char>(u >> 16);
    bytes[3] = static_cast<unsigned char>(u >> 24);
    return *this;
  }
};

using Byte = std::uint8_t;

}  // namespace records
