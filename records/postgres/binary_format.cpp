/*
 * Turns column values into the bytes of PostgreSQL's binary COPY format and back, and orders such
 * values. A stream is written as the header, then for each row a field count followed by its
 * fields, each with its length in front, and last the trailer; the caller keeps that order, as no
 * state is held here. Writing and reading both go by the field's kind and places, so the two
 * switches over the kind must change together. Numbers travel with the most significant byte
 * first, and malformed input makes a reader return false.
 */
#include "records/postgres/binary_format.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace records {
namespace {

constexpr std::int16_t kNumericPositive = 0x0000;
constexpr std::int16_t kNumericNegative = 0x4000;

// The last entry, 10^18, is the largest power of ten that fits a signed 64-bit integer, hence the
// test that skips the final multiplication. The limits on places and exponents in ReadNumericUnits
// keep its indexes within this table.
constexpr std::array<std::int64_t, 19> kPowersOfTen = [] {
  std::array<std::int64_t, 19> p{};
  std::int64_t v = 1;
  for (std::size_t i = 0; i < p.size(); ++i) {
    p[i] = v;
    if (i + 1 < p.size()) v *= 10;
  }
  return p;
}();

void Append16(std::string& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 2);
}

void Append32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void Append64(std::string& out, std::uint64_t v) {
  Append32(out, static_cast<std::uint32_t>(v >> 32));
  Append32(out, static_cast<std::uint32_t>(v));
}

// Goes through unsigned char because a plain char of 0x80 or more may be negative, and its sign
// bits would overwrite the bytes already gathered.
std::uint64_t Read(const char* data, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
  return v;
}

// A number of `places` decimals as `numeric` sends it: base-10000 digits
// from the most significant, the weight of the first, the sign and the
// places shown. The value is whole in units of its last place.
void AppendNumeric(std::string& out, double value, int places) {
  // Rounds to whole units first, so that the decimal digits come from an integer: 123.45 with 2
  // places becomes 12345.
  const long long units = std::llround(value * static_cast<double>(kPowersOfTen[static_cast<std::size_t>(places)]));
  // Negating in unsigned arithmetic keeps even the lowest 64-bit value defined.
  std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  // Scaled to whole base-10000 digits after the point.
  const int fraction_groups = (places + 3) / 4;
  // Pads the decimals to a multiple of four, so that the point falls between two groups. 12345
  // with 2 places has one fraction group and is multiplied by 100, giving 1234500, that is the
  // groups 123 and 4500.
  magnitude *= static_cast<std::uint64_t>(kPowersOfTen[static_cast<std::size_t>(4 * fraction_groups - places)]);
  // A 64-bit magnitude has at most 20 decimal digits, so five groups are enough and the array
  // cannot overrun.
  std::array<std::uint16_t, 8> groups{};  // least significant first
  int count = 0;
  while (magnitude != 0) {
    groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(magnitude % 10000);
    magnitude /= 10000;
  }
  int lowest = 0;  // trailing zero digits are not sent
  while (lowest < count && groups[static_cast<std::size_t>(lowest)] == 0) ++lowest;
  const int digits = count - lowest;
  // The weight is the first group's power of 10000. 123.45 has two groups, one of them a fraction,
  // so 0; 0.05 becomes 500, a single fraction group, so -1. Zero has no digits and takes weight 0.
  const int weight = digits == 0 ? 0 : count - 1 - fraction_groups;
  // The length counts the four 16-bit header words and two bytes for each digit sent.
  Append32(out, static_cast<std::uint32_t>(8 + 2 * digits));
  Append16(out, static_cast<std::uint16_t>(digits));
  Append16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(weight)));
  Append16(out, static_cast<std::uint16_t>(units < 0 ? kNumericNegative : kNumericPositive));
  Append16(out, static_cast<std::uint16_t>(places));
  for (int i = count - 1; i >= lowest; --i) Append16(out, groups[static_cast<std::size_t>(i)]);
}

// A `numeric` whole in units of its last place shown, and its places.
bool ReadNumericUnits(const char* data, int length, std::int64_t& units, int& places, bool& negative) {
  if (length < 8) return false;
  const int digits = static_cast<int>(Read(data, 2));
  const int weight = static_cast<int>(BinaryInteger(data + 2, 2));
  const auto sign = static_cast<std::uint16_t>(Read(data + 4, 2));
  places = static_cast<int>(Read(data + 6, 2));
  negative = sign == kNumericNegative;
  // Other sign codes, such as those of NaN and the infinities, are refused here, as they have no
  // value in units. More than 18 places would run past the table of powers.
  if (length != 8 + 2 * digits || places > 18 || (sign != kNumericPositive && sign != kNumericNegative)) return false;
  units = 0;
  for (int i = 0; i < digits; ++i) {
    const auto digit = static_cast<std::int64_t>(Read(data + 8 + 2 * i, 2));
    // The digit's power of ten in units of the last place shown.
    const int exponent = 4 * (weight - i) + places;
    if (exponent >= 19) return false;
    if (exponent >= 0) {
      // Tested by division before multiplying, since the product itself could overflow.
      if (digit > (INT64_MAX - units) / kPowersOfTen[static_cast<std::size_t>(exponent)]) return false;
      units += digit * kPowersOfTen[static_cast<std::size_t>(exponent)];
    } else if (exponent > -4) {
      // The group reaches beyond the last place shown, and its extra digits are cut off. For
      // 123.45 with 2 places, 123 has exponent 2 and gives 12300; 4500 has exponent -2 and gives
      // 45; together 12345. Groups at exponent -4 or lower add nothing.
      units += digit / kPowersOfTen[static_cast<std::size_t>(-exponent)];
    }
  }
  return true;
}

// A `numeric` as a real: whole in units of its last place shown, then
// divided once, which rounds as reading its text would.
bool ReadNumeric(const char* data, int length, double& out) {
  std::int64_t units = 0;
  int places = 0;
  bool negative = false;
  if (!ReadNumericUnits(data, length, units, places, negative)) return false;
  const double magnitude =
      static_cast<double>(units) / static_cast<double>(kPowersOfTen[static_cast<std::size_t>(places)]);
  out = negative ? -magnitude : magnitude;
  return true;
}

bool ReadBinaryBigint(const char* data, int length, std::int64_t& out) {
  if (length != 8) return false;
  out = BinaryInteger(data, 8);
  return true;
}

}  // namespace

// Takes 1 to 8 bytes. Moving the value to the top of the 64 bits and back spreads its sign bit:
// the two bytes FF FF give -1, not 65535.
std::int64_t BinaryInteger(const char* data, int bytes) {
  const std::uint64_t v = Read(data, bytes);
  const int shift = 64 - 8 * bytes;
  return static_cast<std::int64_t>(v << shift) >> shift;
}

void AppendBinaryCopyHeader(std::string& out) {
  out.append(kBinaryCopySignature);
  Append32(out, 0);  // flags
  Append32(out, 0);  // no header extension
}

// Stands where a row's field count would, and reads as -1, which no row can have.
void AppendBinaryCopyTrailer(std::string& out) { Append16(out, 0xFFFF); }

void AppendBinaryFieldCount(std::string& out, int fields) { Append16(out, static_cast<std::uint16_t>(fields)); }

void AppendBinaryBigint(std::string& out, std::int64_t n) {
  Append32(out, 8);
  Append64(out, static_cast<std::uint64_t>(n));
}

void AppendBinaryValue(std::string& out, const FieldSpec& field, const ColumnValue& v) {
  switch (field.kind) {
    case FieldKind::kText:
      Append32(out, static_cast<std::uint32_t>(v.text.size()));
      out.append(v.text);
      return;
    case FieldKind::kPacked:
      // Without decimals a packed field travels as an eight-byte integer, not as a numeric;
      // ReadBinaryValue makes the same choice.
      if (field.places == 0) {
        AppendBinaryBigint(out, v.type == ColumnValue::Type::kReal ? std::llround(v.real) : v.integer);
      } else {
        AppendNumeric(out, v.type == ColumnValue::Type::kReal ? v.real : static_cast<double>(v.integer), field.places);
      }
      return;
    case FieldKind::kLong:
      Append32(out, 4);
      Append32(out, static_cast<std::uint32_t>(v.integer));
      return;
    case FieldKind::kByte:
      Append32(out, 2);
      Append16(out, static_cast<std::uint16_t>(v.integer));
      return;
  }
}

// The views given to `row` point into `stream`, and their vector is reused for the next row, so
// `row` must copy what it keeps. Rows are handed over before the trailer is seen: only a true
// result says the stream was whole. False from `row` stops the reading.
bool ForEachBinaryCopyRow(std::string_view stream, const std::function<bool(std::span<const std::string_view>)>& row) {
  // The signature, the flags and the extension's length, then the extension.
  constexpr std::size_t kFixedHeader = kBinaryCopySignature.size() + 8;
  if (stream.size() < kFixedHeader || !stream.starts_with(kBinaryCopySignature)) return false;
  const std::int64_t extension = BinaryInteger(stream.data() + kBinaryCopySignature.size() + 4, 4);
  if (extension < 0 || stream.size() - kFixedHeader < static_cast<std::uint64_t>(extension)) return false;
  std::size_t at = kFixedHeader + static_cast<std::size_t>(extension);
  std::vector<std::string_view> fields;
  // `at` never passes the end of the stream, as each advance is checked first, so the unsigned
  // subtraction cannot wrap round.
  while (stream.size() - at >= 2) {
    const std::int64_t count = BinaryInteger(stream.data() + at, 2);
    at += 2;
    // Bytes after the trailer make the stream invalid.
    if (count == -1) return at == stream.size();  // the trailer ends it
    if (count < 0) return false;
    fields.clear();
    for (std::int64_t f = 0; f < count; ++f) {
      if (stream.size() - at < 4) return false;
      const std::int64_t length = BinaryInteger(stream.data() + at, 4);
      at += 4;
      // A null field has length -1, so a row that holds one is refused.
      if (length < 0 || stream.size() - at < static_cast<std::uint64_t>(length)) return false;
      fields.push_back(stream.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    }
    if (!row(fields)) return false;
  }
  return false;  // cut short before its trailer
}

// A text is not copied: `out` views `data`, which must outlive it. On false, `out` may already be
// partly changed.
bool ReadBinaryValue(const FieldSpec& field, const char* data, int length, ColumnValue& out) {
  switch (field.kind) {
    case FieldKind::kText:
      out.type = ColumnValue::Type::kText;
      out.text = std::string_view(data, static_cast<std::size_t>(length));
      return true;
    case FieldKind::kPacked:
      if (field.places == 0) {
        out.type = ColumnValue::Type::kInteger;
        return ReadBinaryBigint(data, length, out.integer);
      }
      out.type = ColumnValue::Type::kReal;
      return ReadNumeric(data, length, out.real);
    case FieldKind::kLong:
      out.type = ColumnValue::Type::kInteger;
      if (length != 4) return false;
      out.integer = BinaryInteger(data, 4);
      return true;
    case FieldKind::kByte:
      out.type = ColumnValue::Type::kInteger;
      if (length != 2) return false;
      out.integer = BinaryInteger(data, 2);
      return true;
  }
  return false;
}

// Both values must be of the same type, as only the type of `a` is looked at.
int CompareColumnValues(const ColumnValue& a, const ColumnValue& b) {
  if (a.type == ColumnValue::Type::kText) {
    const std::size_t common = std::min(a.text.size(), b.text.size());
    // Bytes compare as unsigned, which is the order of the "C" collation; where one text begins
    // the other, the shorter comes first. The length test keeps memcmp from being given the null
    // pointer of an empty view.
    if (const int c = common == 0 ? 0 : std::memcmp(a.text.data(), b.text.data(), common); c != 0) return c;
    return a.text.size() < b.text.size() ? -1 : a.text.size() > b.text.size() ? 1 : 0;
  }
  if (a.type == ColumnValue::Type::kInteger) return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
}

}  // namespace records
