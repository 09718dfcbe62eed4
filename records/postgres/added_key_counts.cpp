/*
 * Gives the caller a pointer to the running count of a row's stored key. While keys ascend, one
 * held key and one counter suffice; the first lower key replaces them with a map filled by the
 * callback. KeyFromServer rebuilds the map's key form from server values, so that both sides
 * match.
 */
#include "records/postgres/added_key_counts.h"

#include "records/postgres/binary_format.h"

namespace records {

AddedKeyCounts::AddedKeyCounts(std::span<const FieldSpec> fields, std::span<const std::size_t> key_fields)
    : fields_(fields), key_fields_(key_fields.begin(), key_fields.end()) {}

// The first differing field decides: a row (3, 1) against a held (2, 9) gives a positive result.
int AddedKeyCounts::CompareWithLast(std::span<const ColumnValue> row) const {
  for (std::size_t k = 0; k < key_fields_.size(); ++k) {
    const FieldSpec& field = fields_[key_fields_[k]];
    const std::string& held = now_.last[k];  // its length in front, then its bytes
    ColumnValue last;
    // A two-byte value is held as six bytes, so it is read from offset 4 with length 2.
    ReadBinaryValue(field, held.data() + 4, static_cast<int>(held.size()) - 4, last);
    if (const int order = CompareColumnValues(row[key_fields_[k]], last); order != 0) return order;
  }
  return 0;
}

Status AddedKeyCounts::CountOf(std::span<const ColumnValue> row, const CountKeysSoFar& count_so_far,
                               std::int64_t*& count) {
  if (now_.in_order) {
    const int order = now_.last.empty() ? 1 : CompareWithLast(row);
    if (order == 0) {
      count = &now_.last_count;
      return Status::Ok();
    }
    if (order > 0) {
      now_.last.resize(key_fields_.size());
      for (std::size_t k = 0; k < key_fields_.size(); ++k) {
        now_.last[k].clear();
        AppendBinaryValue(now_.last[k], fields_[key_fields_[k]], row[key_fields_[k]]);
      }
      now_.last_count = 0;
      count = &now_.last_count;
      return Status::Ok();
    }
    // Below the last key: it may be any of the keys before.
    Counts counts;
    // The callback's counts must include the last key's records, as last_count is not carried
    // over; if it fails, the ordered state stays as it was.
    if (Status s = count_so_far(counts); !s.ok()) return s;
    now_.per_key = std::move(counts);
    now_.in_order = false;
    now_.last.clear();
  }
  std::string key;
  for (auto f : key_fields_) AppendBinaryValue(key, fields_[f], row[f]);
  // A key not yet in the map enters with zero.
  count = &now_.per_key[key];
  return Status::Ok();
}

bool AddedKeyCounts::KeyFromServer(std::span<const std::string_view> values, std::string& key) const {
  if (values.size() != key_fields_.size()) return false;
  key.clear();
  for (std::size_t k = 0; k < key_fields_.size(); ++k) {
    const FieldSpec& field = fields_[key_fields_[k]];
    ColumnValue v;
    // On failure, key may already hold the fields before this one.
    if (!ReadBinaryValue(field, values[k].data(), static_cast<int>(values[k].size()), v)) return false;
    AppendBinaryValue(key, field, v);
  }
  return true;
}

}  // namespace records
