// The conversion between a record buffer and the column values of a record
// file, with every check that goes with it, written once for every kind of
// store: ISO-8859-1 texts to UTF-8 without their trailing blanks and back,
// packed decimals to whole numbers or reals and back, longs and bytes.
//
// A store keeps texts without their trailing blanks and refuses control
// characters, which the blank-padded order does not cover. Reading back,
// every value is checked against its field: ISO-8859-1 only, no control
// character, no more characters, places or digits than the field holds.
// Nothing is allocated per field; a reason is made only when a check fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "records/layouts/record_layout.h"
#include "records/status.h"

namespace records {

// One column's value on its way between the record buffer and a store.
struct ColumnValue {
  enum class Type : std::uint8_t { kText, kInteger, kReal };
  Type type = Type::kText;
  // kText: UTF-8 without trailing blanks. A text the codec makes is followed
  // by a zero byte, so a store can take it where it stands, without a copy.
  std::string_view text;
  std::int64_t integer = 0;
  double real = 0;
};

// One field with what its conversion needs, worked out once per layout.
struct FieldCodec {
  const FieldSpec* spec;
  std::int64_t max_unscaled;   // packed: the largest magnitude in units of the last place
  double scale;                // packed: ten to the power of its places
  std::size_t scratch_offset;  // where its converted text goes in a TextScratch
};

// Room for the converted texts of one record, one slot per field, made once.
class TextScratch {
 public:
  explicit TextScratch(std::size_t size) : bytes_(new char[size]) {}
  char* at(std::size_t offset) { return bytes_.get() + offset; }

 private:
  std::unique_ptr<char[]> bytes_;
};

class RecordCodec {
 public:
  explicit RecordCodec(const RecordLayout& layout);

  const RecordLayout& layout() const { return layout_; }
  std::size_t field_count() const { return fields_.size(); }
  const FieldCodec& field(std::size_t index) const { return fields_[index]; }
  // The fields of a key, in its order, a group counting as its members.
  const std::vector<std::size_t>& key_fields(std::size_t key) const { return key_fields_[key]; }
  const std::vector<std::size_t>& stored_key_fields() const { return key_fields_[layout_.stored_order_key]; }
  bool in_stored_key(std::size_t field) const { return in_stored_key_[field]; }
  TextScratch MakeScratch() const { return TextScratch(scratch_size_); }

  // Every field of the record into `out`, one value per field, checked.
  // Texts point into `scratch`, which must stay as it is while they are used.
  Status Encode(std::span<const std::byte> record, std::span<ColumnValue> out, TextScratch& scratch) const;
  Status EncodeField(std::size_t index, std::span<const std::byte> record, ColumnValue& out,
                     TextScratch& scratch) const;

  // The components of a key, one value each. For a lookup by equality a
  // component with a control character can match no stored text:
  // `impossible` says so. For positioning, such a component stands for the
  // part before the control character and every component after it for the
  // lowest text, so that exactly the records not below the buffer's value
  // are at or above the values made.
  enum class KeyUse { kEquality, kPositioning };
  void EncodeKey(std::size_t key, std::span<const std::byte> record, KeyUse use, std::span<ColumnValue> out,
                 TextScratch& scratch, bool& impossible) const;

  // Column values, one per field, into the record, checked field by field.
  // On failure the record may be partly written.
  Status Decode(std::span<const ColumnValue> in, std::span<std::byte> record) const;
  Status DecodeField(std::size_t index, const ColumnValue& in, std::span<std::byte> record) const;
  // Whether DecodeField would take the value, asked without writing it:
  // the record-by-record check of values that no record receives.
  bool FieldDecodes(std::size_t index, const ColumnValue& in) const;

  // Whether Decode takes the values, one per field, and Encode gives the
  // very same values back from the record they make: texts without
  // trailing blanks, numbers of the type and exactly of the value that
  // their fields hold. Asked without making the record, so that values can
  // go on as they are where the record would only pass them through.
  bool RoundTrips(std::span<const ColumnValue> in) const;
  bool FieldRoundTrips(std::size_t index, const ColumnValue& in) const;

  // The record as Clear leaves it: plain blanks and zeros, or every field at
  // its lowest.
  void ClearPlain(std::span<std::byte> record) const;
  void ClearLowest(std::span<std::byte> record) const;

 private:
  enum class Problem : std::uint8_t {
    kNone,
    kNotLatin1,
    kTooManyCharacters,
    kControlCharacter,
    kNotFinite,
    kTooManyPlaces,
    kDoesNotFit,
  };
  // `over_plain`: the field holds what ClearPlain leaves there.
  Problem DecodeInto(std::size_t index, const ColumnValue& in, std::span<std::byte> record, bool over_plain) const;
  static Problem Unscaled(const FieldCodec& c, const ColumnValue& in, std::int64_t& unscaled);
  bool IsPlainValue(std::size_t index, const ColumnValue& in) const;
  Status Reason(std::size_t index, Problem problem) const;
  bool EncodeInto(std::size_t index, std::span<const std::byte> record, ColumnValue& out, TextScratch& scratch) const;
  Status EncodeReason(std::size_t index, std::span<const std::byte> record) const;
  void EncodeText(std::size_t index, std::string_view latin1, ColumnValue& out, TextScratch& scratch) const;
  void MakePlain(std::span<std::byte> record) const;
  void MakeLowest(std::span<std::byte> record) const;

  const RecordLayout& layout_;
  std::vector<FieldCodec> fields_;
  std::vector<std::vector<std::size_t>> key_fields_;
  std::vector<bool> in_stored_key_;
  std::size_t scratch_size_ = 0;
  std::vector<std::byte> plain_;   // the record as ClearPlain leaves it
  std::vector<std::byte> lowest_;  // the record as ClearLowest leaves it
};

}  // namespace records
