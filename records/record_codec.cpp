/*
 * Turns fixed-width records into column values and back, field by field as a layout describes
 * them. The constructor works out each field's packed limit and its place in the caller's scratch,
 * and the methods afterwards only read that table. Encode sends each field through EncodeInto;
 * Decode starts from a copy of the plain record and writes the other values with DecodeInto. Both
 * word a reason only once a field has failed. FieldDecodes and FieldRoundTrips judge a value
 * without writing it, so their limits must stay in step with the conversions.
 */
#include "records/record_codec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "records/layouts/text_field.h"
#include "records/store_errors.h"

namespace records {
namespace {

// The result fits 64 bits up to an exponent of 18; an exponent of 0 gives 1.
std::int64_t PowerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

std::size_t FirstControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20) return i;
  return std::string_view::npos;
}

// Whether every byte is printable ASCII (0x20 to 0x7F), eight at a time: no
// byte with its high bit set, and none below the blank.
bool IsPrintableAscii(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kBlanks = 0x2020202020202020ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    // A byte below 0x20 borrows in the subtraction and comes out with its high bit set: 0x1F gives
    // 0xFF, while 0x41 gives 0x21. The borrow can spoil the byte above it, but only once a byte
    // has already failed, so the answer for the eight together is exact.
    if (((x & kHigh) | ((x - kBlanks) & ~x & kHigh)) != 0) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) - 0x20u >= 0x60u) return false;
  return true;
}

enum class TextProblem { kNone, kNotLatin1, kTooLong, kControl };

// Writes a stored UTF-8 text into its field as ISO-8859-1, padded with
// blanks; `blank` says the field holds blanks already.
TextProblem DecodeText(std::string_view utf8, char* field, std::size_t size, bool blank) {
  // Printable ASCII that fits, the common case, goes over as it is.
  if (utf8.size() <= size) {
    bool plain = true;
    for (char ch : utf8) plain &= static_cast<unsigned char>(ch) - 0x20u < 0x60u;
    if (plain) {
      if (!utf8.empty()) std::memcpy(field, utf8.data(), utf8.size());
      if (!blank) std::memset(field + utf8.size(), kBlank, size - utf8.size());
      return TextProblem::kNone;
    }
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      // Only the lead bytes 0xC2 and 0xC3 reach 0x80 to 0xFF; a lead byte with nothing after it is
      // refused before the next byte is read.
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return TextProblem::kNotLatin1;
      const auto trail = static_cast<unsigned char>(utf8[i + 1]);
      if ((trail & 0xC0) != 0x80) return TextProblem::kNotLatin1;
      // Two bits of the lead byte and six of the trail make the character: 0xC3 0xA9 gives 0xC0 |
      // 0x29, which is 0xE9.
      c = static_cast<unsigned char>(((c & 0x03) << 6) | (trail & 0x3F));
      ++i;
    } else if (c < 0x20) {
      return TextProblem::kControl;
    }
    if (n < size) {
      field[n++] = static_cast<char>(c);
    } else if (c != ' ') {
      return TextProblem::kTooLong;  // trailing blanks beyond the width are no loss
    }
  }
  if (!blank) std::memset(field + n, kBlank, size - n);
  return TextProblem::kNone;
}

// What DecodeText would find wrong with a stored UTF-8 text for a field of
// `size`, without writing it anywhere.
TextProblem CheckText(std::string_view utf8, std::size_t size) {
  // A text has no more characters than bytes, so this one surely fits. A longer one still may, if
  // its characters take two bytes or its excess is blanks.
  if (utf8.size() <= size && IsPrintableAscii(utf8)) return TextProblem::kNone;
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return TextProblem::kNotLatin1;
      if ((static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80) return TextProblem::kNotLatin1;
      ++i;
    } else if (c < 0x20) {
      return TextProblem::kControl;
    }
    // n counts characters, not bytes. For a two-byte character c is still the lead byte, which is
    // no blank, so past the width it is refused.
    if (n < size) ++n;
    else if (c != ' ') return TextProblem::kTooLong;
  }
  return TextProblem::kNone;
}

// Whether a packed field holds zero as ClearPlain writes it.
bool IsPlainZero(const unsigned char* field, std::size_t size) {
  // A plain zero has zero digits and the sign 0xC in the last half byte: 00 00 0C in three bytes.
  // The size must be at least 1.
  unsigned char any = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) any |= field[i];
  return any == 0 && field[size - 1] == 0x0C;
}

// Gives the indexes of the key's fields in the order of its components. A group stands for its
// member fields in layout order, and a component that is neither field nor group adds nothing.
std::vector<std::size_t> FieldsOfKey(const RecordLayout& layout, const KeySpec& key) {
  std::vector<std::size_t> out;
  for (auto component : key.components) {
    if (const auto* f = layout.FindField(component)) {
      out.push_back(static_cast<std::size_t>(f - layout.fields.data()));
    } else if (const auto* g = layout.FindGroup(component)) {
      for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const auto& member = layout.fields[i];
        if (member.offset >= g->offset && member.offset < g->offset + g->size) out.push_back(i);
      }
    }
  }
  return out;
}

}  // namespace

// fields_ keeps pointers into the layout passed in, so that layout must outlive the codec and its
// list of fields must not change meanwhile.
RecordCodec::RecordCodec(const RecordLayout& layout) : layout_(layout), in_stored_key_(layout.fields.size(), false) {
  for (const auto& f : layout.fields) {
    // scratch_size_ is the running total, so each text gets a stretch of its own: texts 10 and 4
    // characters wide take 21 and 9 bytes, at offsets 0 and 21.
    FieldCodec c{&f, 0, 1, scratch_size_};
    if (f.kind == FieldKind::kPacked) {
      c.max_unscaled = packed::MaxUnscaled(f.size);
      c.scale = static_cast<double>(PowerOfTen(f.places));
    }
    // Every ISO-8859-1 character takes at most two bytes of UTF-8, and the
    // zero byte after them.
    if (f.kind == FieldKind::kText) scratch_size_ += 2 * f.size + 1;
    fields_.push_back(c);
  }
  for (const auto& key : layout.keys) key_fields_.push_back(FieldsOfKey(layout, key));
  for (auto i : stored_key_fields()) in_stored_key_[i] = true;
  // A writer clears its buffer for every record: the two cleared records
  // are made once, field by field, and copied from then on.
  plain_.resize(layout.record_size);
  lowest_.resize(layout.record_size);
  // Both read fields_, so they must come after the loop that fills it. Bytes that belong to no
  // field stay as resize made them, zero.
  MakePlain(plain_);
  MakeLowest(lowest_);
}

// Drops the trailing blanks and writes the rest as UTF-8 in the field's stretch of the scratch,
// with a zero byte after it. The value only views those bytes: the scratch must outlive it, and a
// second text for the same field overwrites the first. The text must be no longer than the field,
// for which the stretch was sized.
void RecordCodec::EncodeText(std::size_t index, std::string_view latin1, ColumnValue& out, TextScratch& scratch) const {
  latin1 = TrimTrailingBlanks(latin1);
  char* to = scratch.at(fields_[index].scratch_offset);
  char* p = to;
  for (char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      *p++ = ch;
    } else {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *p = '\0';
  out.type = ColumnValue::Type::kText;
  out.text = std::string_view(to, static_cast<std::size_t>(p - to));
}

// Fills `out` from the field; false when the field does not hold what its
// type allows, and Encode then words the reason.
bool RecordCodec::EncodeInto(std::size_t index, std::span<const std::byte> record, ColumnValue& out,
                             TextScratch& scratch) const {
  const FieldCodec& c = fields_[index];
  const FieldSpec& f = *c.spec;
  const auto* u = reinterpret_cast<const unsigned char*>(record.data()) + f.offset;
  switch (f.kind) {
    case FieldKind::kText: {
      const std::string_view bytes(reinterpret_cast<const char*>(u), f.size);
      if (IsPrintableAscii(bytes)) {  // the common case: no control character, nothing to convert
        const std::string_view trimmed = TrimTrailingBlanks(bytes);
        char* to = scratch.at(c.scratch_offset);
        if (!trimmed.empty()) std::memcpy(to, trimmed.data(), trimmed.size());
        to[trimmed.size()] = '\0';
        out.type = ColumnValue::Type::kText;
        out.text = std::string_view(to, trimmed.size());
        return true;
      }
      if (FirstControl(bytes) != std::string_view::npos) return false;
      EncodeText(index, bytes, out, scratch);
      return true;
    }
    case FieldKind::kPacked: {
      // Most fields of most records hold a zero, which needs no decoding.
      const auto unscaled =
          IsPlainZero(u, f.size) ? std::optional<std::int64_t>(0) : packed::DecodeCanonical({u, f.size});
      if (!unscaled) return false;
      if (f.places == 0) {
        out.type = ColumnValue::Type::kInteger;
        out.integer = *unscaled;
      } else {
        // With two places the unscaled 12345 becomes 123.45. FieldRoundTrips repeats this division
        // to foresee the very same double, so the two must change together.
        out.type = ColumnValue::Type::kReal;
        out.real = static_cast<double>(*unscaled) / c.scale;
      }
      return true;
    }
    case FieldKind::kLong: {
      Long value;
      std::memcpy(value.bytes, u, 4);
      out.type = ColumnValue::Type::kInteger;
      out.integer = static_cast<std::int32_t>(value);
      return true;
    }
    case FieldKind::kByte:
      out.type = ColumnValue::Type::kInteger;
      out.integer = u[0];
      return true;
  }
  return true;
}

// Call it only for a field that EncodeInto has just refused: in a good text FirstControl gives
// npos, which is no index. Long and byte fields are never refused, so what is not text is packed.
Status RecordCodec::EncodeReason(std::size_t index, std::span<const std::byte> record) const {
  const FieldSpec& f = *fields_[index].spec;
  if (f.kind == FieldKind::kText) {
    const std::string_view bytes(reinterpret_cast<const char*>(record.data()) + f.offset, f.size);
    return Status::Error(
        errors::ControlCharacterInBuffer(f.name, static_cast<unsigned char>(bytes[FirstControl(bytes)])));
  }
  return Status::Error(errors::NotPacked(f.name));
}

Status RecordCodec::EncodeField(std::size_t index, std::span<const std::byte> record, ColumnValue& out,
                                TextScratch& scratch) const {
  return EncodeInto(index, record, out, scratch) ? Status::Ok() : EncodeReason(index, record);
}

Status RecordCodec::Encode(std::span<const std::byte> record, std::span<ColumnValue> out, TextScratch& scratch) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (!EncodeInto(i, record, out[i], scratch)) return EncodeReason(i, record);
  return Status::Ok();
}

// Makes the texts to look a key up with, one for each of its fields, which are taken as text
// whatever their kind. When impossible comes back true, out is filled only in part.
void RecordCodec::EncodeKey(std::size_t key, std::span<const std::byte> record, KeyUse use, std::span<ColumnValue> out,
                            TextScratch& scratch, bool& impossible) const {
  impossible = false;
  bool lowest_from_here = false;
  std::size_t j = 0;
  for (auto i : key_fields_[key]) {
    const FieldSpec& f = *fields_[i].spec;
    std::string_view text(reinterpret_cast<const char*>(record.data()) + f.offset, f.size);
    if (lowest_from_here) {
      text = {};
    } else if (const auto at = FirstControl(text); at != std::string_view::npos) {
      // Encode refuses a text with a control character, so nothing it made can equal this key.
      if (use == KeyUse::kEquality) {
        impossible = true;
        return;
      }
      // For other uses the key ends at the control character, which sorts below a blank, and the
      // fields after it become empty texts, the lowest there are: AB and a zero byte, then a
      // second field XY, give AB and an empty text.
      text = text.substr(0, at);
      lowest_from_here = true;
    }
    EncodeText(i, text, out[j++], scratch);
  }
}

// The whole number of the last place's units that a packed field takes for
// the value, or what is wrong with the value.
RecordCodec::Problem RecordCodec::Unscaled(const FieldCodec& c, const ColumnValue& in, std::int64_t& unscaled) {
  // A whole number for a field without places is taken as it is, since a double holds every whole
  // number only up to 2^53.
  if (c.spec->places == 0 && in.type == ColumnValue::Type::kInteger) {
    unscaled = in.integer;
  } else {
    const double real = in.type == ColumnValue::Type::kInteger ? static_cast<double>(in.integer) : in.real;
    const double scaled = real * c.scale;
    const double rounded = std::round(scaled);
    // This must come before the comparisons below: they are false for a NaN, which would slip
    // through to the cast.
    if (!std::isfinite(scaled)) return Problem::kNotFinite;
    // The tolerance absorbs binary rounding: 0.29 with two places scales to 28.999999999999996 and
    // is taken as 29, while 0.295 lies half a unit off and is refused.
    if (std::fabs(scaled - rounded) > 1e-6 * std::max(1.0, std::fabs(scaled))) return Problem::kTooManyPlaces;
    // Checked while still a double, because converting one outside the 64-bit range is undefined.
    if (std::fabs(rounded) > static_cast<double>(c.max_unscaled)) return Problem::kDoesNotFit;
    unscaled = static_cast<std::int64_t>(rounded);
  }
  return unscaled > c.max_unscaled || unscaled < -c.max_unscaled ? Problem::kDoesNotFit : Problem::kNone;
}

bool RecordCodec::FieldDecodes(std::size_t index, const ColumnValue& in) const {
  const FieldCodec& c = fields_[index];
  switch (c.spec->kind) {
    case FieldKind::kText:
      return CheckText(in.text, c.spec->size) == TextProblem::kNone;
    case FieldKind::kPacked: {
      std::int64_t unscaled = 0;
      return Unscaled(c, in, unscaled) == Problem::kNone;
    }
    case FieldKind::kLong:
      return in.integer >= INT32_MIN && in.integer <= INT32_MAX;
    case FieldKind::kByte:
      return in.integer >= 0 && in.integer <= 255;
  }
  return false;
}

// What is wrong with a value for its field; the reason is worded only when
// something is, so that a good field costs no string at all.
RecordCodec::Problem RecordCodec::DecodeInto(std::size_t index, const ColumnValue& in, std::span<std::byte> record,
                                             bool over_plain) const {
  const FieldCodec& c = fields_[index];
  const FieldSpec& f = *c.spec;
  auto* bytes = reinterpret_cast<unsigned char*>(record.data()) + f.offset;
  switch (f.kind) {
    case FieldKind::kText:
      // over_plain promises that the field holds blanks already, so DecodeText may skip the
      // padding; over older contents that would leave their tail behind.
      switch (DecodeText(in.text, reinterpret_cast<char*>(bytes), f.size, over_plain)) {
        case TextProblem::kNone:
          return Problem::kNone;
        case TextProblem::kNotLatin1:
          return Problem::kNotLatin1;
        case TextProblem::kTooLong:
          return Problem::kTooManyCharacters;
        case TextProblem::kControl:
          return Problem::kControlCharacter;
      }
      return Problem::kNone;
    case FieldKind::kPacked: {
      std::int64_t unscaled = 0;
      if (const Problem problem = Unscaled(c, in, unscaled); problem != Problem::kNone) return problem;
      packed::EncodeUnscaled(unscaled, {bytes, f.size});
      return Problem::kNone;
    }
    case FieldKind::kLong: {
      const std::int64_t v = in.integer;
      if (v < INT32_MIN || v > INT32_MAX) return Problem::kDoesNotFit;
      Long value;
      value = static_cast<std::int32_t>(v);
      std::memcpy(bytes, value.bytes, 4);
      return Problem::kNone;
    }
    case FieldKind::kByte: {
      const std::int64_t v = in.integer;
      if (v < 0 || v > 255) return Problem::kDoesNotFit;
      bytes[0] = static_cast<unsigned char>(v);
      return Problem::kNone;
    }
  }
  return Problem::kNone;
}

Status RecordCodec::Reason(std::size_t index, Problem problem) const {
  const FieldSpec& f = *fields_[index].spec;
  switch (problem) {
    case Problem::kNone:
      return Status::Ok();
    case Problem::kNotLatin1:
      return Status::Error(errors::NotLatin1(f.name));
    case Problem::kTooManyCharacters:
      return Status::Error(errors::TooManyCharacters(f.name, f.size));
    case Problem::kControlCharacter:
      return Status::Error(errors::ControlCharacterStored(f.name));
    case Problem::kNotFinite:
      return Status::Error(errors::NotFinite(f.name));
    case Problem::kTooManyPlaces:
      return Status::Error(errors::TooManyPlaces(f.name, f.places));
    case Problem::kDoesNotFit:
      return Status::Error(errors::DoesNotFit(f.name));
  }
  return Status::Ok();
}

Status RecordCodec::DecodeField(std::size_t index, const ColumnValue& in, std::span<std::byte> record) const {
  return Reason(index, DecodeInto(index, in, record, /*over_plain=*/false));
}

// Whether DecodeInto would leave the field as ClearPlain made it: an empty
// text or a zero, which most fields of most records hold.
bool RecordCodec::IsPlainValue(std::size_t index, const ColumnValue& in) const {
  const FieldSpec& f = *fields_[index].spec;
  switch (f.kind) {
    case FieldKind::kText:
      return in.text.empty();
    case FieldKind::kPacked:
      // A negative zero compares equal to 0 and so ends as the plain zero too.
      return in.type == ColumnValue::Type::kInteger ? in.integer == 0
                                                    : in.type == ColumnValue::Type::kReal && in.real == 0;
    case FieldKind::kLong:
    case FieldKind::kByte:
      return in.integer == 0;
  }
  return false;
}

Status RecordCodec::Decode(std::span<const ColumnValue> in, std::span<std::byte> record) const {
  // From the record as ClearPlain leaves it, a text needs only its own
  // characters and a zero nothing at all: one copy in place of a blank fill
  // or a packing per field.
  ClearPlain(record);
  // A failure ends the loop, and the record then holds the fields before it and plain values after
  // it; the failing text may be half written.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (IsPlainValue(i, in[i])) continue;
    if (const Problem problem = DecodeInto(i, in[i], record, /*over_plain=*/true); problem != Problem::kNone)
      return Reason(i, problem);
  }
  return Status::Ok();
}

// Tells whether decoding the value and encoding the field again gives back the very same value,
// type included. It is stricter than FieldDecodes: a whole number in a packed field with places
// can be stored, but comes back as a real.
bool RecordCodec::FieldRoundTrips(std::size_t index, const ColumnValue& in) const {
  const FieldCodec& c = fields_[index];
  const FieldSpec& f = *c.spec;
  switch (f.kind) {
    // Without trailing blanks, no character past the width is a blank either.
    case FieldKind::kText:
      return in.type == ColumnValue::Type::kText && (in.text.empty() || in.text.back() != kBlank) &&
             CheckText(in.text, f.size) == TextProblem::kNone;
    case FieldKind::kPacked: {
      if (f.places == 0)
        return in.type == ColumnValue::Type::kInteger && in.integer >= -c.max_unscaled && in.integer <= c.max_unscaled;
      if (in.type != ColumnValue::Type::kReal || !std::isfinite(in.real)) return false;
      if (in.real == 0) return !std::signbit(in.real);  // Encode makes no negative zero
      // 123.4500000001 passes the tolerance in Unscaled with two places, but is stored as 12345
      // and comes back as 123.45, so it fails here.
      const double rounded = std::round(in.real * c.scale);
      // The double Encode makes of the whole number the field holds.
      return std::fabs(rounded) <= static_cast<double>(c.max_unscaled) && rounded / c.scale == in.real;
    }
    case FieldKind::kLong:
      return in.type == ColumnValue::Type::kInteger && in.integer >= INT32_MIN && in.integer <= INT32_MAX;
    case FieldKind::kByte:
      return in.type == ColumnValue::Type::kInteger && in.integer >= 0 && in.integer <= 255;
  }
  return false;
}

bool RecordCodec::RoundTrips(std::span<const ColumnValue> in) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (!FieldRoundTrips(i, in[i])) return false;
  return true;
}

// The record must have room for the layout's whole record_size, since the copy does not look at
// its length; ClearLowest asks the same.
void RecordCodec::ClearPlain(std::span<std::byte> record) const {
  std::memcpy(record.data(), plain_.data(), plain_.size());
}

void RecordCodec::ClearLowest(std::span<std::byte> record) const {
  std::memcpy(record.data(), lowest_.data(), lowest_.size());
}

void RecordCodec::MakePlain(std::span<std::byte> record) const {
  for (const auto& c : fields_) {
    const FieldSpec& f = *c.spec;
    std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(record.data()) + f.offset, f.size);
    switch (f.kind) {
      case FieldKind::kText:
        std::memset(bytes.data(), kBlank, bytes.size());
        break;
      case FieldKind::kPacked:
        // IsPlainValue counts on these bytes: Decode skips a zero because they are here already.
        packed::EncodeUnscaled(0, bytes);
        break;
      case FieldKind::kLong:
        std::memset(bytes.data(), 0, 4);
        break;
      case FieldKind::kByte:
        bytes[0] = 0;
        break;
    }
  }
}

void RecordCodec::MakeLowest(std::span<std::byte> record) const {
  for (const auto& c : fields_) {
    const FieldSpec& f = *c.spec;
    std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(record.data()) + f.offset, f.size);
    switch (f.kind) {
      case FieldKind::kText:
        // Zero bytes lie below the blank, so EncodeKey cuts such a field at its first byte and
        // gives an empty text, while Encode refuses a record that still holds them.
        std::memset(bytes.data(), 0, bytes.size());
        break;
      case FieldKind::kPacked:
        packed::SetLowest(bytes);
        break;
      case FieldKind::kLong: {
        Long value;
        value = INT32_MIN;
        std::memcpy(bytes.data(), value.bytes, 4);
        break;
      }
      case FieldKind::kByte:
        bytes[0] = 0;
        break;
    }
  }
}

}  // namespace records
