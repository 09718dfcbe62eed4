#include "records/packed_decimal.h"

#include <array>
#include <cmath>

namespace records::packed {
namespace {

constexpr unsigned char kPositive = 0x0C;
constexpr unsigned char kNegative = 0x0D;
constexpr unsigned char kUnsigned = 0x0F;  // read as positive; never written

// Every power of ten a 64-bit whole number holds, worked out once: a field's
// places and its largest value are asked for with every value converted.
constexpr auto kPowersOfTen = [] {
  std::array<std::int64_t, 19> powers{};
  std::int64_t p = 1;
  for (auto& power : powers) {
    power = p;
    if (&power != &powers.back()) p *= 10;
  }
  return powers;
}();

std::int64_t PowerOfTen(int exponent) {
  if (exponent >= 0 && static_cast<std::size_t>(exponent) < kPowersOfTen.size())
    return kPowersOfTen[static_cast<std::size_t>(exponent)];
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

}  // namespace

std::int64_t MaxUnscaled(std::size_t size) { return PowerOfTen(static_cast<int>(2 * size - 1)) - 1; }

std::optional<std::int64_t> DecodeUnscaled(std::span<const unsigned char> field) {
  std::int64_t value = 0;
  const std::size_t last = field.size() - 1;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const unsigned high = field[i] >> 4;
    const unsigned low = field[i] & 0x0F;
    if (high > 9) return std::nullopt;
    value = value * 10 + high;
    if (i == last) {
      if (low == kNegative) return -value;
      if (low == kPositive || low == kUnsigned) return value;
      return std::nullopt;
    }
    if (low > 9) return std::nullopt;
    value = value * 10 + low;
  }
  return std::nullopt;  // an empty field holds nothing
}

void EncodeUnscaled(std::int64_t unscaled, std::span<unsigned char> field) {
  const bool negative = unscaled < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(unscaled) : static_cast<std::uint64_t>(unscaled);
  // Fill from the sign nibble backwards, two digits a byte; the leading
  // bytes of a small value are zeros without any division.
  std::size_t i = field.size() - 1;
  field[i] = static_cast<unsigned char>(((magnitude % 10) << 4) | (negative ? kNegative : kPositive));
  magnitude /= 10;
  while (i > 0 && magnitude != 0) {
    const auto two = static_cast<unsigned>(magnitude % 100);
    magnitude /= 100;
    field[--i] = static_cast<unsigned char>(((two / 10) << 4) | (two % 10));
  }
  while (i > 0) field[--i] = 0;
}

std::optional<std::int64_t> DecodeCanonical(std::span<const unsigned char> field) {
  const auto value = DecodeUnscaled(field);
  if (!value) return std::nullopt;
  const unsigned sign = field.back() & 0x0F;
  if (sign == kUnsigned || (sign == kNegative && *value == 0)) return std::nullopt;
  return value;
}

bool IsCanonical(std::span<const unsigned char> field) { return DecodeCanonical(field).has_value(); }

double ToReal(std::span<const unsigned char> field, int places) {
  const auto value = DecodeUnscaled(field);
  if (!value) return std::nan("");
  // Dividing the exact integer by an exact power of ten gives the double
  // nearest to the decimal value, which FromReal turns back into the same
  // integer.
  return static_cast<double>(*value) / static_cast<double>(PowerOfTen(places));
}

bool FromReal(double value, std::span<unsigned char> field, int places) {
  if (!std::isfinite(value)) return false;
  const double scaled = std::round(value * static_cast<double>(PowerOfTen(places)));
  const auto max = static_cast<double>(MaxUnscaled(field.size()));
  if (scaled > max || scaled < -max) return false;
  const auto unscaled = static_cast<std::int64_t>(scaled);
  EncodeUnscaled(unscaled == 0 ? 0 : unscaled, field);  // never a negative zero
  return true;
}

void SetLowest(std::span<unsigned char> field) { EncodeUnscaled(-MaxUnscaled(field.size()), field); }

}  // namespace records::packed
