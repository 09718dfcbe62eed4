// The rows that a merge in the order of the stored key leaves in a record
// file of a unique stored key, made as they pass: the file's own rows, read
// in that order, with the merge's rows put in among them. A merge row whose
// stored key meets a stored row's becomes that row with the replaced fields
// taken from the merge row; every other row passes as it is.
//
// A file written afresh from these rows, in their order, holds what
// upserting the merge's rows one after the other into the file leaves,
// provided that the statement writing them merges a row whose key it has
// written already the same way (ON CONFLICT ... DO UPDATE): the second row
// of a key, or one out of the order, reaches it so.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <span>
#include <vector>

#include "records/record_codec.h"
#include "records/store_backend.h"

namespace records {

// The rows of a statement that gives every column of a file's rows, in the
// layout's order.
class StatementRows final : public RowFeed {
 public:
  StatementRows(const RecordCodec& codec, sqlite3_stmt* stmt) : codec_(codec), stmt_(stmt), row_(codec.field_count()) {}
  bool Next() override;
  std::span<const ColumnValue> row() const override { return row_; }
  // SQLite's result where reading failed, which ended the rows; SQLITE_OK otherwise.
  int failure() const { return failure_; }

 private:
  const RecordCodec& codec_;
  sqlite3_stmt* const stmt_;
  std::vector<ColumnValue> row_;
  int failure_ = SQLITE_OK;
};

class MergedRows final : public RowFeed {
 public:
  // `stored` gives the file's rows in the order of the stored key; `merge`
  // the merge's rows; `replaced` the fields a merge row replaces in a
  // stored row. All stay the caller's.
  MergedRows(const RecordCodec& codec, RowFeed& stored, RowFeed& merge, std::span<const std::size_t> replaced)
      : codec_(codec), stored_(stored), merge_(merge), replaced_(replaced), met_row_(codec.field_count()) {}

  bool Next() override;
  std::span<const ColumnValue> row() const override { return row_; }

  // The merge's rows taken so far, and those of them that met a stored row.
  long long taken() const { return taken_; }
  long long met() const { return met_; }

 private:
  int CompareKeys() const;  // the stored row in hand against the merge's, as the stored order has them

  const RecordCodec& codec_;
  RowFeed& stored_;
  RowFeed& merge_;
  const std::span<const std::size_t> replaced_;
  // The rows in hand, not yet passed on, and whether either side is over.
  std::span<const ColumnValue> storing_, merging_;
  bool stored_ready_ = false, merge_ready_ = false;
  bool stored_over_ = false, merge_over_ = false;
  std::vector<ColumnValue> met_row_;
  std::span<const ColumnValue> row_;
  long long taken_ = 0, met_ = 0;
};

}  // namespace records
