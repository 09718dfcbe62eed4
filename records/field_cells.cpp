/*
 * Turns one field of a record into the text of a cell, and a cell back into the field's bytes.
 * What is stored or written as a number passes through a 64-bit integer counted in units of the
 * last decimal place, never through floating point. On the way in, ParseDecimal reads the digits,
 * ScaledToField brings them to the field's places and checks the range, and CellToField encodes
 * them. On the way out, AppendFieldCell decodes the integer and AppendDecimal sets the point.
 */
#include "records/field_cells.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/text/phrase.h"
#include "records/layouts/latin1.h"
#include "records/shown_text.h"

namespace records {
namespace {

using platform::Filled;

// More digits than any field holds, yet few enough that the value cannot
// overflow while it is read.
constexpr int kMaxDigits = 18;

// A view into the record, not a copy, so it lasts no longer than the record's storage. The record
// must reach to offset plus size.
std::string_view Bytes(std::span<const std::byte> record, const records::FieldSpec& f) {
  return {reinterpret_cast<const char*>(record.data()) + f.offset, f.size};
}

std::string PlacesWord(int places) {
  if (places == 0) return EN_("no decimal places");
  if (places == 1) return EN_("1 decimal place");
  return Filled(EN_("%1$s decimal places"), {std::to_string(places)});
}

// Exact for exponents 0 to 18: 10 to the 18th still fits 64 signed bits, the 19th does not.
std::int64_t PowerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// The cell's value scaled to the field's places, or the reason it is not one
// the field takes.
std::optional<std::string> ScaledToField(const records::FieldSpec& f, std::string_view cell, std::int64_t min,
                                         std::int64_t max, std::int64_t& scaled) {
  const auto decimal = ParseDecimal(cell);
  if (!decimal) return Filled(EN_("%1$s is not a number (write it as 1500000 or -0.522)"), {ShownText(cell)});
  if (decimal->places > f.places)
    return Filled(EN_("%1$s has %2$s; the field takes %3$s"),
                  {ShownText(cell), PlacesWord(decimal->places), PlacesWord(f.places)});
  // Not negative, since a cell with more places was refused above. For "0.5" in a field of 3
  // places it is 3 - 1 = 2, so the factor is 100 and 5 becomes 500.
  const int shift = f.places - decimal->places;
  const std::int64_t factor = PowerOfTen(shift);
  // Made only when it is needed: most cells fit.
  const auto too_big = [&] {
    return Filled(EN_("%1$s does not fit the field (%2$s to %3$s)"),
                  {ShownText(cell), FormatDecimal(min, f.places), FormatDecimal(max, f.places)});
  };
  // The limits are divided, because multiplying first could overflow: 99999999999999999 times 1000
  // does not fit 64 bits. With a maximum of 9999999 at 3 places, "10000" has the factor 1000 and
  // exceeds 9999999 / 1000 = 9999, so it is refused.
  if (decimal->unscaled > max / factor || decimal->unscaled < min / factor) return too_big();
  scaled = decimal->unscaled * factor;
  if (scaled > max || scaled < min) return too_big();
  return std::nullopt;
}

}  // namespace

// One pass gathers the digits into an integer as if the point were not there, while `places`
// counts those after it. For "-12.5" the integer goes 1, 12, 125 with places 1, and the sign is
// applied last.
std::optional<Decimal> ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Decimal d;
  int digits = 0;
  bool point = false;
  bool digit_before_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (!point) digit_before_point = true;
    if (point) ++d.places;
    // Leading zeros cost nothing; only significant digits can overflow.
    if (d.unscaled != 0 || c != '0') ++digits;
    // Checked before the digit is added, so the integer never exceeds 18 nines.
    if (digits > kMaxDigits) return std::nullopt;
    d.unscaled = d.unscaled * 10 + (c - '0');
  }
  if (!digit_before_point) return std::nullopt;     // "", "-", ".5"
  if (point && d.places == 0) return std::nullopt;  // "5."
  // Zero keeps no sign, so "-0.000" comes back as "0.000".
  if (negative) d.unscaled = -d.unscaled;
  return d;
}

std::string FormatDecimal(std::int64_t unscaled, int places) {
  std::string text;
  AppendDecimal(text, unscaled, places);
  return text;
}

void AppendDecimal(std::string& text, std::int64_t unscaled, int places) {
  const bool negative = unscaled < 0;
  // Negated as an unsigned number, because the lowest signed 64-bit value has no positive
  // counterpart and negating it would be undefined.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(unscaled) : static_cast<std::uint64_t>(unscaled);
  // Room for the 20 digits of the largest unsigned 64-bit value. to_chars writes no terminating
  // zero, so the length comes from its end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  const auto after_point = static_cast<std::size_t>(places);
  if (negative) text.push_back('-');
  if (after_point == 0) {
    text.append(digits, count);
    return;
  }
  // At least one digit before the point: "0.005".
  if (count <= after_point) {
    // For -5 at 3 places the one digit is "5": after the sign come "0.", then 3 - 1 = 2 zeros,
    // then the digit, giving "-0.005".
    text.push_back('0');
    text.push_back('.');
    text.append(after_point - count, '0');
    text.append(digits, count);
    return;
  }
  text.append(digits, count - after_point);
  text.push_back('.');
  text.append(digits + count - after_point, after_point);
}

std::size_t WidestCell(const records::FieldSpec& f) {
  switch (f.kind) {
    case records::FieldKind::kText:
      return 2 * f.size;
    case records::FieldKind::kPacked:
      return 1 + FormatDecimal(records::packed::MaxUnscaled(f.size), f.places).size();
    case records::FieldKind::kLong:
      // The lowest value has as many digits as the highest, so the highest plus one byte for the
      // sign covers both.
      return 1 + FormatDecimal(std::numeric_limits<std::int32_t>::max(), f.places).size();
    case records::FieldKind::kByte:
      // A byte is never negative, but its cell may carry a plus sign: with no places, "+255" takes
      // 4 bytes.
      return 1 + FormatDecimal(255, f.places).size();
  }
  return 0;
}

std::string FieldToCell(const records::FieldSpec& f, std::span<const std::byte> record) {
  std::string cell;
  AppendFieldCell(f, record, cell);
  return cell;
}

void AppendFieldCell(const records::FieldSpec& f, std::span<const std::byte> record, std::string& text) {
  const auto bytes = Bytes(record, f);
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  switch (f.kind) {
    case records::FieldKind::kText:
      return records::AppendLatin1AsUtf8(text, records::TrimTrailingBlanks(bytes));
    case records::FieldKind::kPacked: {
      const auto value = records::packed::DecodeUnscaled({u, f.size});
      // The store gives only well-formed fields; this keeps a broken one visible.
      if (!value) return text.push_back('?');
      return AppendDecimal(text, *value, f.places);
    }
    case records::FieldKind::kLong: {
      records::Long value;
      // Copied instead of read in place, because a field may start at an offset that is not
      // aligned for an integer.
      std::memcpy(value.bytes, u, 4);
      return AppendDecimal(text, static_cast<std::int32_t>(value), 0);
    }
    case records::FieldKind::kByte:
      return AppendDecimal(text, u[0], 0);
  }
}

double FieldNumber(const records::FieldSpec& f, std::span<const std::byte> record) {
  const auto* u = reinterpret_cast<const unsigned char*>(Bytes(record, f).data());
  switch (f.kind) {
    case records::FieldKind::kPacked:
      return records::packed::ToReal({u, f.size}, f.places);
    case records::FieldKind::kLong: {
      records::Long value;
      std::memcpy(value.bytes, u, 4);
      return static_cast<std::int32_t>(value);
    }
    case records::FieldKind::kByte:
      return u[0];
    case records::FieldKind::kText:
      break;
  }
  return std::nan("");
}

// Within each kind the checks come before the first write to `field`, which is what leaves the
// record untouched on a refusal. A new check must keep that order.
std::optional<std::string> CellToField(const records::FieldSpec& f, std::string_view cell,
                                       std::span<std::byte> record) {
  auto* field = reinterpret_cast<unsigned char*>(record.data()) + f.offset;
  switch (f.kind) {
    case records::FieldKind::kText: {
      const auto latin1 = records::Utf8ToLatin1(cell);
      if (!latin1) return Filled(EN_("%1$s has a character that ISO-8859-1 cannot hold"), {ShownText(cell)});
      for (char c : *latin1)
        if (static_cast<unsigned char>(c) < 0x20)
          return Filled(EN_("%1$s has a control character (code %2$s)"),
                        {ShownText(cell), std::to_string(static_cast<unsigned char>(c))});
      // Measured after the conversion, at one byte a character: 30 times "Ñ" is 60 bytes of UTF-8
      // yet fits a field of 30.
      if (latin1->size() > f.size) {
        // A long text is shown with its length already.
        if (latin1->size() > kShownCharacters)
          return Filled(EN_("%1$s; the field holds %2$s"), {ShownText(cell), std::to_string(f.size)});
        return Filled(EN_("%1$s has %2$s characters; the field holds %3$s"),
                      {ShownText(cell), std::to_string(latin1->size()), std::to_string(f.size)});
      }
      records::AssignPadded(reinterpret_cast<char*>(field), f.size, *latin1);
      return std::nullopt;
    }
    case records::FieldKind::kPacked: {
      const std::int64_t max = records::packed::MaxUnscaled(f.size);
      std::int64_t scaled = 0;
      if (auto refusal = ScaledToField(f, cell, -max, max, scaled)) return refusal;
      records::packed::EncodeUnscaled(scaled, {field, f.size});
      return std::nullopt;
    }
    case records::FieldKind::kLong: {
      std::int64_t scaled = 0;
      if (auto refusal = ScaledToField(f, cell, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max(), scaled))
        return refusal;
      records::Long value;
      // The range check above makes this narrowing exact.
      value = static_cast<std::int32_t>(scaled);
      std::memcpy(field, value.bytes, 4);
      return std::nullopt;
    }
    case records::FieldKind::kByte: {
      std::int64_t scaled = 0;
      // The lower limit of 0 refuses "-1", while "-0" is read as 0 and passes.
      if (auto refusal = ScaledToField(f, cell, 0, 255, scaled)) return refusal;
      field[0] = static_cast<unsigned char>(scaled);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace records
