#include "records/layouts/packed_decimal.h"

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

// Each byte's two digits as a number, or kNotDigits; and each number below
// a hundred as its byte. A field is read and written a byte at a time.
constexpr unsigned char kNotDigits = 0xFF;
constexpr auto kByteValue = [] {
  std::array<unsigned char, 256> values{};
  for (unsigned b = 0; b < 256; ++b)
    values[b] = (b >> 4) <= 9 && (b & 0x0F) <= 9 ? static_cast<unsigned char>((b >> 4) * 10 + (b & 0x0F)) : kNotDigits;
  return values;
}();
constexpr auto kDigitPair = [] {
  std::array<unsigned char, 100> bytes{};
  for (unsigned v = 0; v < 100; ++v) bytes[v] = static_cast<unsigned char>(((v / 10) << 4) | (v % 10));
  return bytes;
}();

std::optional<std::int64_t> DecodeUnscaled(std::span<const unsigned char> field) {
  if (field.empty()) return std::nullopt;  // an empty field holds nothing
  const std::size_t last = field.size() - 1;
  std::int64_t value = 0;
  unsigned bad = 0;
  for (std::size_t i = 0; i < last; ++i) {
    const unsigned two = kByteValue[field[i]];
    bad |= two == kNotDigits;
    value = value * 100 + two;
  }
  const unsigned high = field[last] >> 4;
  const unsigned low = field[last] & 0x0F;
  if (bad != 0 || high > 9) return std::nullopt;
  value = value * 10 + high;
  if (low == kNegative) return -value;
  if (low == kPositive || low == kUnsigned) return value;
  return std::nullopt;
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
    field[--i] = kDigitPair[magnitude % 100];
    magnitude /= 100;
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
