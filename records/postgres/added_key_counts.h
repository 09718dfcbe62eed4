// How many records of each stored key a file that this program made on a
// server holds, counted as they are added: where a key admits several
// records, the next one's sequence number; where it admits one, the refusal
// of a second. The server is not asked, as the file's keys are built only
// once all of its records are in.
//
// Records that come in the order of their stored key, as a copy of a file
// or an export read back do, need only the last key: a key above every one
// before it is new. So the memory stays flat however many records come.
// The first key out of that order needs the counts of every key so far,
// which the backend has the server make; from then on each key is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/layouts/record_layout.h"
#include "records/record_codec.h"
#include "records/status.h"

namespace records {

class AddedKeyCounts {
 public:
  // Each stored key in its binary form (AppendBinaryValue of its fields, one
  // after the other) with the number of records the file holds under it.
  using Counts = std::unordered_map<std::string, std::int64_t>;
  using CountKeysSoFar = std::function<Status(Counts&)>;

  // `key_fields`: the stored key's fields, in its order, as positions among
  // the layout's fields.
  AddedKeyCounts(std::span<const FieldSpec> fields, std::span<const std::size_t> key_fields);

  // The number of records under the stored key of `row` (one value per
  // field), which the caller raises when it adds one. `count_so_far` is
  // asked at most once, when the keys first leave their order.
  Status CountOf(std::span<const ColumnValue> row, const CountKeysSoFar& count_so_far, std::int64_t*& count);

  // The counts as the transaction leaves them, or back to the last ones kept.
  void Commit() { committed_ = now_; }
  void Rollback() { now_ = committed_; }
  void Clear() { now_ = committed_ = State{}; }

  // A stored key's binary form, from the server's binary form of its fields:
  // each field's bytes with their length in front, in the key's order. The
  // fields are read and written again, so that both forms agree; false when
  // the bytes are not such values.
  bool KeyFromServer(std::span<const std::string_view> values, std::string& key) const;

 private:
  struct State {
    bool in_order = true;
    // While in order: the last key, each field's binary value apart, and
    // its count. Otherwise every key.
    std::vector<std::string> last;
    std::int64_t last_count = 0;
    Counts per_key;
  };
  // How `row`'s key compares with the last one, in the server's order.
  int CompareWithLast(std::span<const ColumnValue> row) const;

  std::span<const FieldSpec> fields_;
  std::vector<std::size_t> key_fields_;
  State now_, committed_;
};

}  // namespace records
