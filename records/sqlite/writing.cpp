// Writing one record at a time into a record file on SQLite: a new record,
// a rewritten one, and one upserted by its stored key.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/sql_columns.h"
#include "records/sqlite/backend_class.h"
#include "records/sqlite/row_values.h"
#include "records/store_errors.h"

namespace records::sqlite {

namespace {

// These are extended result codes, which sqlite3_step gives only on a connection that has them
// turned on; a plain SQLITE_CONSTRAINT, or that of a CHECK or a NOT NULL, is not taken for a
// duplicate.
bool IsDuplicateKey(int rc) { return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE; }

// Counts, by being called, an upsert that took its update path: it stands
// in the first assignment of the DO UPDATE clause, which runs only there.
void MarkUpdated(sqlite3_context* context, int, sqlite3_value** argv) {
  // The user data is the address of upserts_updated_, given in RegisterUpdateMarker, so the count
  // goes straight into the backend.
  ++*static_cast<long long*>(sqlite3_user_data(context));
  // The argument goes back unchanged: the column gets the value it would have had without the
  // call.
  sqlite3_result_value(context, argv[0]);
}

}  // namespace

// Writes one new record and gives back its sequence number in `seq`, 0 where the layout keeps
// none. `row` holds one value per field in layout order, since its index gives the parameter's
// number. Finding the number and inserting are two statements: should another connection take the
// same number in between, the primary key refuses the second record as a duplicate.
Status SqliteBackend::Insert(std::span<const ColumnValue> row, std::int64_t& seq) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  Status status;
  if (insert_ == nullptr) {
    std::string placeholders;
    for (std::size_t i = 0; i < layout_.fields.size() + (has_seq_ ? 1 : 0); ++i) placeholders += i == 0 ? "?" : ", ?";
    insert_ = Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + AllColumns(layout_) +
                          (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ") VALUES (" + placeholders + ")",
                      status);
    if (!status.ok()) return status;
  }
  seq = 0;
  if (has_seq_) {
    if (next_seq_ == nullptr) {
      // max() over no rows is NULL, so the first record of a key gets 1. A key holding 1, 2 and 5
      // gets 6: gaps are not filled.
      next_seq_ = Prepare("SELECT coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " + Quoted(layout_.name) +
                              " WHERE " + EqualityList(layout_, codec_.stored_key_fields(), 0),
                          status);
      if (!status.ok()) return status;
    }
    int p = 1;
    for (auto i : codec_.stored_key_fields()) Bind(next_seq_, p++, row[i]);
    const int rc = sqlite3_step(next_seq_);
    if (rc == SQLITE_ROW) seq = sqlite3_column_int64(next_seq_, 0);
    else status = Failure(rc);
    // Reset on failure too: left on its row, the kept statement would hold its read open and
    // refuse the next call's bindings.
    sqlite3_reset(next_seq_);
    if (!status.ok()) return status;
  }
  for (std::size_t i = 0; i < row.size(); ++i) Bind(insert_, static_cast<int>(i) + 1, row[i]);
  if (has_seq_) sqlite3_bind_int64(insert_, static_cast<int>(row.size()) + 1, seq);
  const int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) return IsDuplicateKey(rc) ? Status::Error(std::string(errors::kDuplicateKey)) : Failure(rc);
  return Status::Ok();
}

// Rewrites the record found by `stored_key` and `seq`. The key fields of `row` are passed over, so
// a record cannot move to another key here. No such record is not an error: the status is Ok and
// `found` is false.
Status SqliteBackend::Update(std::span<const ColumnValue> stored_key, std::int64_t seq,
                             std::span<const ColumnValue> row, bool& found) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  found = false;
  Status status;
  if (update_ == nullptr) {
    std::string assignments;
    for (std::size_t i = 0; i < layout_.fields.size(); ++i)
      if (!codec_.in_stored_key(i))
        assignments += (assignments.empty() ? "" : ", ") + Quoted(layout_.fields[i].name) + " = ?";
    std::string where = EqualityList(layout_, codec_.stored_key_fields(), 0);
    if (has_seq_) where += " AND " + std::string(kSeqColumn) + " = ?";
    update_ = Prepare("UPDATE " + Quoted(layout_.name) + " SET " + assignments + " WHERE " + where, status);
    if (!status.ok()) return status;
  }
  // Parameters are numbered from left to right in the statement's text: the assigned fields, then
  // the key, then the sequence number. This loop must skip the same fields as the one that built
  // the assignments, or values land in the wrong columns.
  int p = 1;
  for (std::size_t i = 0; i < row.size(); ++i)
    if (!codec_.in_stored_key(i)) Bind(update_, p++, row[i]);
  for (const auto& v : stored_key) Bind(update_, p++, v);
  if (has_seq_) sqlite3_bind_int64(update_, p, seq);
  const int rc = sqlite3_step(update_);
  sqlite3_reset(update_);
  if (rc != SQLITE_DONE) return IsDuplicateKey(rc) ? Status::Error(std::string(errors::kDuplicateKey)) : Failure(rc);
  // SQLite counts a matched row even when its values stay the same, and the whole primary key
  // matches one row at most.
  found = sqlite3_changes(db_) == 1;
  return Status::Ok();
}

// Has to come before an upsert is prepared, since SQLite looks up the function's name then. It
// keeps the address of upserts_updated_, so the backend must stay where it is while the function
// is registered.
Status SqliteBackend::RegisterUpdateMarker() {
  if (marker_registered_) return Status::Ok();
  const int rc = sqlite3_create_function_v2(db_, "ampgen_updated", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                            &upserts_updated_, MarkUpdated, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Failure(rc);
  marker_registered_ = true;
  return Status::Ok();
}

// For fields A and B, quotes left out, this gives "A = ampgen_updated(excluded.A), B =
// excluded.B". One marked column is enough, and a second would count the same row twice.
// `replaced` must name at least one field, as DO UPDATE SET needs an assignment.
std::string SqliteBackend::UpdateAssignments(std::span<const std::size_t> replaced) const {
  std::string assignments;
  for (auto i : replaced) {
    const std::string column = Quoted(layout_.fields[i].name);
    assignments += assignments.empty() ? column + " = ampgen_updated(excluded." + column + ")"
                                       : ", " + column + " = excluded." + column;
  }
  return assignments;
}

// For layouts without a sequence column: the conflict target is the stored key alone, and SQLite
// accepts it only if that is the whole of a primary key or unique index.
Status SqliteBackend::Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced, bool& updated) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  updated = false;
  UpsertStatement* u = nullptr;
  // One statement is kept per list of replaced fields, compared in order: {3, 5} and {5, 3} make
  // two.
  for (auto& candidate : upserts_)
    if (std::equal(candidate.replaced.begin(), candidate.replaced.end(), replaced.begin(), replaced.end()))
      u = &candidate;
  if (u == nullptr) {
    Status status = RegisterUpdateMarker();
    if (!status.ok()) return status;
    std::string placeholders;
    for (std::size_t i = 0; i < layout_.fields.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    sqlite3_stmt* stmt =
        Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + AllColumns(layout_) + ") VALUES (" + placeholders +
                    ") ON CONFLICT (" + ColumnList(layout_, codec_.stored_key_fields()) + ") DO UPDATE SET " +
                    UpdateAssignments(replaced),
                status);
    if (!status.ok()) return status;
    upserts_.push_back({std::vector<std::size_t>(replaced.begin(), replaced.end()), stmt});
    u = &upserts_.back();
  }
  for (std::size_t i = 0; i < row.size(); ++i) Bind(u->stmt, static_cast<int>(i) + 1, row[i]);
  // sqlite3_changes would say 1 for an insert and an update alike, so the marker's count tells
  // them apart: from 7, an insert leaves 7 and an update makes 8.
  const long long updates_before = upserts_updated_;
  const int rc = sqlite3_step(u->stmt);
  sqlite3_reset(u->stmt);
  if (rc != SQLITE_DONE) return Failure(rc);
  updated = upserts_updated_ != updates_before;
  return Status::Ok();
}

// The sequence number of the feed's row in hand, for the whole-file insert.
void SqliteBackend::TakeSeq(sqlite3_context* context, int, sqlite3_value**) {
  auto* backend = static_cast<SqliteBackend*>(sqlite3_user_data(context));
  std::int64_t seq = 0;
  Status status = backend->feed_ == nullptr ? backend->Failure(SQLITE_MISUSE) : backend->SeqOfFeedRow(seq);
  if (!status.ok()) {
    // SQLite carries just an error text out of a function, so the full status waits here for
    // InsertAll to return.
    backend->seq_failure_ = std::move(status);
    sqlite3_result_error(context, "the sequence number cannot be read", -1);
    return;
  }
  sqlite3_result_int64(context, seq);
}

Status SqliteBackend::RegisterSeqTaker() {
  if (seq_taker_registered_) return Status::Ok();
  const int rc = sqlite3_create_function_v2(db_, "ampgen_seq", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, TakeSeq,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Failure(rc);
  seq_taker_registered_ = true;
  return Status::Ok();
}

// Rows mostly come in the stored order, as an export or a copy of a file
// gives them: a key above every key of the file is new, and the key of the
// row before takes the number after its. Only a row out of that order has
// the file looked at, as Insert always does.
Status SqliteBackend::SeqOfFeedRow(std::int64_t& seq) {
  // In an empty file, keys A, A, B, A get 1, 2, 1 and 3: new highest key, same as the row before,
  // new highest again, then a lookup that finds A's 2. That lookup counts on seeing rows the
  // running insert has already written.
  const auto row = feed_->row();
  const auto& key = codec_.stored_key_fields();
  if (!last_key_.empty() && last_key_.CompareWith(row, key) == 0) {
    seq = last_seq_ + 1;
  } else if (highest_key_.empty() || highest_key_.CompareWith(row, key) > 0) {
    seq = 1;
    highest_key_.Assign(row, key);
  } else {
    Status status;
    if (next_seq_ == nullptr) {
      next_seq_ = Prepare("SELECT coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " + Quoted(layout_.name) +
                              " WHERE " + EqualityList(layout_, key, 0),
                          status);
      if (!status.ok()) return status;
    }
    int p = 1;
    for (auto i : key) Bind(next_seq_, p++, row[i]);
    const int rc = sqlite3_step(next_seq_);
    if (rc == SQLITE_ROW) seq = sqlite3_column_int64(next_seq_, 0);
    sqlite3_reset(next_seq_);
    if (rc != SQLITE_ROW) return Failure(rc);
  }
  // Needed after a lookup too, so that a run of equal keys out of order costs one lookup, not one
  // per row. highest_key_ stays as it is there, since the row's key is not above it.
  last_key_.Assign(row, key);
  last_seq_ = seq;
  return Status::Ok();
}

// The highest stored key of the file, where the whole-file insert starts.
Status SqliteBackend::LastStoredKey(bool& found) {
  const auto& key = codec_.stored_key_fields();
  std::string descending;
  // With DESC on every key column, SQLite can walk the primary key from its end and stop at the
  // first row, without sorting.
  for (auto i : key) descending += (descending.empty() ? "" : ", ") + Quoted(layout_.fields[i].name) + " DESC";
  Status status;
  sqlite3_stmt* last = Prepare(
      "SELECT " + ColumnList(layout_, key) + " FROM " + Quoted(layout_.name) + " ORDER BY " + descending + " LIMIT 1",
      status);
  if (!status.ok()) return status;
  const int rc = sqlite3_step(last);
  found = rc == SQLITE_ROW;
  // Left empty for a file without rows, which SeqOfFeedRow takes to mean that the first key is
  // new.
  highest_key_.Clear();
  if (found) {
    highest_key_.Resize(key.size());
    // The texts point into the statement's row; Assign copies them, which has to happen before the
    // finalize below.
    for (std::size_t k = 0; k < key.size(); ++k)
      highest_key_.Assign(k, StatementColumn(last, static_cast<int>(k), layout_.fields[key[k]], utf8_));
  }
  sqlite3_finalize(last);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status::Ok() : Failure(rc);
}

// One statement that pulls the rows from the feed, as UpsertAll does: it
// keeps its cursors where the last row went, where a statement per row
// would look its way down every tree again.
Status SqliteBackend::InsertAll(RowFeed& feed) {
  Status status;
  // The module and the function come before the Prepare, whose text names ampgen_rows and
  // ampgen_seq.
  if (!feed_module_registered_) {
    if (int rc = RegisterFeedModule(); rc != SQLITE_OK) return Failure(rc);
    feed_module_registered_ = true;
  }
  if (insert_all_ == nullptr) {
    if (has_seq_) status = RegisterSeqTaker();
    if (!status.ok()) return status;
    const std::string seq = has_seq_ ? ", " + std::string(kSeqColumn) : "";
    insert_all_ = Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + AllColumns(layout_) + seq + ") SELECT " +
                              AllColumns(layout_) + (has_seq_ ? ", ampgen_seq()" : "") + " FROM ampgen_rows",
                          status);
    if (!status.ok()) return status;
  }
  // Done on each call, not once: writes since the last one may have raised the highest key or used
  // numbers after last_seq_.
  if (has_seq_) {
    bool found = false;
    if (status = LastStoredKey(found); !status.ok()) return status;
    last_key_.Clear();
  }
  // As in UpsertAll: every value comes out of a record buffer through the
  // codec, which the table's CHECKs cannot refuse.
  Exec("PRAGMA ignore_check_constraints = ON").Ignore();
  feed_ = &feed;
  seq_failure_ = Status::Ok();
  // An INSERT returns no rows, so this one step runs through the whole feed. A duplicate key ends
  // it and undoes the rows it had inserted.
  const int rc = sqlite3_step(insert_all_);
  sqlite3_reset(insert_all_);
  feed_ = nullptr;
  Exec("PRAGMA ignore_check_constraints = OFF").Ignore();
  if (rc == SQLITE_DONE) return Status::Ok();
  // Looked at before rc, which would tell no more than that a function failed.
  if (!seq_failure_.ok()) return seq_failure_;
  return IsDuplicateKey(rc) ? Status::Error(std::string(errors::kDuplicateKey)) : Failure(rc);
}

}  // namespace records::sqlite
