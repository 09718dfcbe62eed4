// Packed decimal fields: two decimal digits a byte, the sign in the last
// nibble (C positive, D negative), so a field of n bytes holds 2n - 1 digits.
// A field has a fixed number of places after the decimal point.
//
// Conversions to and from double name the field's size and places at the call
// (PackedToReal<5, 0>(amn.SAL_BAS)); naming the wrong ones does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace records {

template <std::size_t Bytes, int Places>
struct Packed {
  static_assert(Bytes >= 1 && Bytes <= 9, "a packed field holds at most 17 digits");
  static_assert(Places >= 0 && Places < static_cast<int>(2 * Bytes));
  static constexpr std::size_t kSize = Bytes;
  static constexpr int kPlaces = Places;
  unsigned char bytes[Bytes];
};

namespace packed {

// The largest magnitude, in units of the last place, that `size` bytes hold.
std::int64_t MaxUnscaled(std::size_t size);

// The value in units of the last place; nothing when a nibble is not a digit
// or the sign nibble is not a sign.
std::optional<std::int64_t> DecodeUnscaled(std::span<const unsigned char> field);
void EncodeUnscaled(std::int64_t unscaled, std::span<unsigned char> field);

// Whether the field holds exactly what EncodeUnscaled writes: digits, sign C
// or D, and no negative zero. Only such bytes survive a trip through a number.
bool IsCanonical(std::span<const unsigned char> field);
// The value of a canonical field, decoded once; nothing when it is not one.
std::optional<std::int64_t> DecodeCanonical(std::span<const unsigned char> field);

// NaN when the field does not hold a packed decimal.
double ToReal(std::span<const unsigned char> field, int places);

// Rounds to the field's places (halves away from zero) and refuses, leaving
// the field as it was, a value that does not fit or is not a number.
[[nodiscard]] bool FromReal(double value, std::span<unsigned char> field, int places);

// The lowest value the field can hold: all nines, negative.
void SetLowest(std::span<unsigned char> field);

}  // namespace packed

template <std::size_t Bytes, int Places>
double PackedToReal(const std::type_identity_t<Packed<Bytes, Places>>& field) {
  return packed::ToReal(field.bytes, Places);
}

template <std::size_t Bytes, int Places>
[[nodiscard]] bool RealToPacked(double value, std::type_identity_t<Packed<Bytes, Places>>& field) {
  return packed::FromReal(value, field.bytes, Places);
}

}  // namespace records
