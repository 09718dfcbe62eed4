// A description of a record layout that the keyed record store works from:
// every field with its type, offset and size, the groups, and the keys.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "platform/text/phrase.h"
#include "records/layouts/binary_fields.h"
#include "records/layouts/packed_decimal.h"
#include "records/layouts/text_field.h"

namespace records {

enum class FieldKind { kText, kPacked, kLong, kByte };

struct FieldSpec {
  std::string_view name;  // without the layout's prefix: the column name
  FieldKind kind;
  std::size_t offset;
  std::size_t size;
  int places;  // packed decimals only
};

// A named run of consecutive fields; as a whole, the text of its members.
struct GroupSpec {
  std::string_view name;
  std::size_t offset;
  std::size_t size;
};

struct KeySpec {
  std::string_view name;
  std::span<const std::string_view> components;  // field or group names, in order
};

struct RecordLayout {
  std::string_view name;         // "AMP": also the table that holds the records
  std::string_view description;  // what the file holds, in the module's language
  std::size_t record_size;
  std::span<const FieldSpec> fields;
  std::span<const GroupSpec> groups;
  std::span<const KeySpec> keys;
  // The key the records are kept in on disk, so reading by it is sequential.
  std::size_t stored_order_key;
  // Whether that key admits one record per value only.
  bool stored_order_unique;
  // The comparison file is created empty when absent and written; the input
  // files must exist and are only read.
  bool created_when_absent;

  const FieldSpec* FindField(std::string_view field_name) const {
    for (const auto& f : fields)
      if (f.name == field_name) return &f;
    return nullptr;
  }
  const GroupSpec* FindGroup(std::string_view group_name) const {
    for (const auto& g : groups)
      if (g.name == group_name) return &g;
    return nullptr;
  }
};

// A key of one record type, as handed to Set and Get.
template <class Record>
struct Key {
  std::size_t index;
};

namespace layout_detail {

template <class T>
struct FieldTraits;
template <std::size_t N>
struct FieldTraits<Text<N>> {
  static constexpr FieldKind kind = FieldKind::kText;
  static constexpr int places = 0;
};
template <std::size_t B, int P>
struct FieldTraits<Packed<B, P>> {
  static constexpr FieldKind kind = FieldKind::kPacked;
  static constexpr int places = P;
};
template <>
struct FieldTraits<Long> {
  static constexpr FieldKind kind = FieldKind::kLong;
  static constexpr int places = 0;
};
template <>
struct FieldTraits<Byte> {
  static constexpr FieldKind kind = FieldKind::kByte;
  static constexpr int places = 0;
};

// Refuses to compile when a field is not at the offset or of the size that
// the layout's table gives.
consteval FieldSpec Checked(FieldSpec actual, std::size_t offset, std::size_t size) {
  if (actual.offset != offset) throw std::logic_error("field not at its offset");
  if (actual.size != size) throw std::logic_error("field not of its size");
  return actual;
}
consteval GroupSpec CheckedGroup(GroupSpec g, std::size_t offset, std::size_t size) {
  if (g.offset != offset || g.size != size) throw std::logic_error("group not where its members are");
  return g;
}

}  // namespace layout_detail

// Whether a field table leaves none of the record's bytes out: each field
// begins where the one before it ends, from the first byte to the last.
template <std::size_t N>
consteval bool FieldsCoverRecord(const FieldSpec (&fields)[N], std::size_t record_size) {
  std::size_t next = 0;
  for (const FieldSpec& field : fields) {
    if (field.offset != next) return false;
    next += field.size;
  }
  return next == record_size;
}

// One entry of a layout's field table: the field's name, offset and size as
// the table gives them, checked against the structure at compile time.
#define AMPGEN_FIELD(Record, field, offset, size)                                                        \
  ::records::layout_detail::Checked(                                                                     \
      ::records::FieldSpec{#field, ::records::layout_detail::FieldTraits<decltype(Record::field)>::kind, \
                           offsetof(Record, field), sizeof(Record::field),                               \
                           ::records::layout_detail::FieldTraits<decltype(Record::field)>::places},      \
      offset, size)

#define AMPGEN_GROUP(Record, group, first_member, last_member, offset, size)                             \
  ::records::layout_detail::CheckedGroup(                                                                \
      ::records::GroupSpec{                                                                              \
          #group, offsetof(Record, first_member),                                                        \
          offsetof(Record, last_member) + sizeof(Record::last_member) - offsetof(Record, first_member)}, \
      offset, size)

}  // namespace records
