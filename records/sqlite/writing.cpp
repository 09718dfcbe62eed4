// Writing one record at a time into a record file on SQLite: a new record,
// a rewritten one, and one upserted by its stored key.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/sql_columns.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {

namespace {

bool IsDuplicateKey(int rc) { return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE; }

// Counts, by being called, an upsert that took its update path: it stands
// in the first assignment of the DO UPDATE clause, which runs only there.
void MarkUpdated(sqlite3_context* context, int, sqlite3_value** argv) {
  ++*static_cast<long long*>(sqlite3_user_data(context));
  sqlite3_result_value(context, argv[0]);
}

}  // namespace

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
      next_seq_ = Prepare("SELECT coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " + Quoted(layout_.name) +
                              " WHERE " + EqualityList(layout_, codec_.stored_key_fields(), 0),
                          status);
      if (!status.ok()) return status;
    }
    int p = 1;
    for (auto i : codec_.stored_key_fields()) Bind(next_seq_, p++, row[i]);
    const int rc = sqlite3_step(next_seq_);
    if (rc == SQLITE_ROW)
      seq = sqlite3_column_int64(next_seq_, 0);
    else
      status = Failure(rc);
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
  int p = 1;
  for (std::size_t i = 0; i < row.size(); ++i)
    if (!codec_.in_stored_key(i)) Bind(update_, p++, row[i]);
  for (const auto& v : stored_key) Bind(update_, p++, v);
  if (has_seq_) sqlite3_bind_int64(update_, p, seq);
  const int rc = sqlite3_step(update_);
  sqlite3_reset(update_);
  if (rc != SQLITE_DONE) return IsDuplicateKey(rc) ? Status::Error(std::string(errors::kDuplicateKey)) : Failure(rc);
  found = sqlite3_changes(db_) == 1;
  return Status::Ok();
}

Status SqliteBackend::RegisterUpdateMarker() {
  if (marker_registered_) return Status::Ok();
  const int rc = sqlite3_create_function_v2(db_, "ampgen_updated", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                            &upserts_updated_, MarkUpdated, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Failure(rc);
  marker_registered_ = true;
  return Status::Ok();
}

std::string SqliteBackend::UpdateAssignments(std::span<const std::size_t> replaced) const {
  std::string assignments;
  for (auto i : replaced) {
    const std::string column = Quoted(layout_.fields[i].name);
    assignments += assignments.empty() ? column + " = ampgen_updated(excluded." + column + ")"
                                       : ", " + column + " = excluded." + column;
  }
  return assignments;
}

Status SqliteBackend::Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced, bool& updated) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  updated = false;
  UpsertStatement* u = nullptr;
  for (auto& candidate : upserts_)
    if (std::equal(candidate.replaced.begin(), candidate.replaced.end(), replaced.begin(), replaced.end())) u = &candidate;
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
  const long long updates_before = upserts_updated_;
  const int rc = sqlite3_step(u->stmt);
  sqlite3_reset(u->stmt);
  if (rc != SQLITE_DONE) return Failure(rc);
  updated = upserts_updated_ != updates_before;
  return Status::Ok();
}

}  // namespace records::sqlite
