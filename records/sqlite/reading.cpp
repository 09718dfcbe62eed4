// Reading a record file on SQLite: in the order of a key, and the lookup of
// one record, each row handed to the codec as SQLite reads it.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "records/sql_columns.h"
#include "records/sqlite/backend_class.h"

namespace records::sqlite {

// The values of a found row, one per column, as ReadValues takes them.
Status SqliteBackend::ReadRecord(sqlite3_stmt* stmt, std::span<std::byte> record, std::int64_t& seq) {
  const int n = sqlite3_column_count(stmt);
  values_.resize(static_cast<std::size_t>(n));
  for (int column = 0; column < n; ++column)
    values_[static_cast<std::size_t>(column)] = sqlite3_column_value(stmt, column);
  return ReadValues(values_.data(), record, seq);
}

// The table is exactly as the store makes it (CheckSchema), a strict one:
// every column holds values of its declared type only, so each is read with
// the one call for that type.
Status SqliteBackend::ReadValues(sqlite3_value* const* values, std::span<std::byte> record, std::int64_t& seq) {
  TakeValues(values);
  seq = has_seq_ ? sqlite3_value_int64(values[layout_.fields.size()]) : 0;
  return codec_.Decode(columns_, record);
}

// The values of a row's columns into columns_, one per field.
void SqliteBackend::TakeValues(sqlite3_value* const* values) {
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) TakeValue(i, values[i], columns_[i]);
}

void SqliteBackend::TakeValue(std::size_t field, sqlite3_value* value, ColumnValue& v) const {
  const FieldSpec& f = layout_.fields[field];
  switch (f.kind) {
    case FieldKind::kText: {
      // A UTF-8 file's text as it stands in the page: asking for it as
      // text would copy it only to give it a terminator, which the codec
      // does not need.
      const auto* text = static_cast<const char*>(utf8_ ? sqlite3_value_blob(value) : sqlite3_value_text(value));
      v.type = ColumnValue::Type::kText;
      v.text = std::string_view(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
      break;
    }
    case FieldKind::kPacked:
      if (f.places == 0) {
        v.type = ColumnValue::Type::kInteger;
        v.integer = sqlite3_value_int64(value);
      } else {
        v.type = ColumnValue::Type::kReal;
        v.real = sqlite3_value_double(value);
      }
      break;
    case FieldKind::kLong:
    case FieldKind::kByte:
      v.type = ColumnValue::Type::kInteger;
      v.integer = sqlite3_value_int64(value);
      break;
  }
}

// A reading's one result column: the row's columns are its arguments, and
// it decodes them into the record of the NextRow in hand. The values reach
// it where the statement keeps them, without the call per column that
// sqlite3_column_value costs, which is most of a plain reading's time.
void SqliteBackend::TakeRecord(sqlite3_context* context, int, sqlite3_value** values) {
  auto* backend = static_cast<SqliteBackend*>(sqlite3_user_data(context));
  if (backend->taken_seq_ == nullptr) {
    // Never so with the statements StartScan keeps (UsesSorter): a row
    // taken while no NextRow waits for it would be lost.
    sqlite3_result_error(context, "a record was read out of turn", -1);
    return;
  }
  backend->taken_status_ = backend->ReadValues(values, backend->taken_record_, *backend->taken_seq_);
  backend->taken_seq_ = nullptr;
  sqlite3_result_null(context);
}

Status SqliteBackend::RegisterRecordTaker() {
  if (taker_registered_) return Status::Ok();
  const int rc = sqlite3_create_function_v2(db_, "ampgen_record", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, TakeRecord,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Failure(rc);
  taker_registered_ = true;
  return Status::Ok();
}

// Whether a reading would sort its rows before handing out the first: the
// taking function would then run for every row at once. The stored order
// and every key's index give the rows in order, so this is a safeguard.
bool SqliteBackend::UsesSorter(const std::string& select) {
  Status status;
  sqlite3_stmt* plan = Prepare("EXPLAIN " + select, status);
  if (!status.ok()) return true;
  bool sorts = false;
  while (!sorts && sqlite3_step(plan) == SQLITE_ROW) {
    const auto* opcode = reinterpret_cast<const char*>(sqlite3_column_text(plan, 1));
    sorts = opcode != nullptr && (std::strcmp(opcode, "SorterOpen") == 0 || std::strcmp(opcode, "OpenEphemeral") == 0);
  }
  sqlite3_finalize(plan);
  return sorts;
}

Status SqliteBackend::StartScan(std::size_t key, std::span<const ColumnValue> bound) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  Status status;
  // Every text is at or above the empty one: a bound of empty texts, where a
  // whole file is read from its start, admits every row, and the reading
  // then goes without a comparison per row.
  const bool from_start = std::all_of(bound.begin(), bound.end(), [](const ColumnValue& v) { return v.text.empty(); });
  auto& stmt = from_start ? scan_all_by_key_[key] : scan_by_key_[key];
  if (stmt == nullptr) {
    const auto& fields = codec_.key_fields(key);
    std::string placeholders;
    for (std::size_t i = 0; i < fields.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    // After the key's own columns, the stored order, so equal key values come
    // in the order they were added.
    std::string order = ColumnList(layout_, fields);
    if (key != layout_.stored_order_key) order += ", " + ColumnList(layout_, codec_.stored_key_fields());
    if (has_seq_) order += ", " + std::string(kSeqColumn);
    const std::string select = AllColumns(layout_) + (has_seq_ ? ", " + std::string(kSeqColumn) : "");
    const std::string where =
        from_start ? "" : " WHERE (" + ColumnList(layout_, fields) + ") >= (" + placeholders + ")";
    const std::string rest = " FROM " + Quoted(layout_.name) + where + " ORDER BY " + order;
    status = RegisterRecordTaker();
    if (!status.ok()) return status;
    const bool takes = !UsesSorter("SELECT ampgen_record(" + select + ")" + rest);
    stmt = Prepare(takes ? "SELECT ampgen_record(" + select + ")" + rest : "SELECT " + select + rest, status);
    if (!status.ok()) return status;
  }
  EndScan();
  if (!from_start)
    for (std::size_t i = 0; i < bound.size(); ++i) Bind(stmt, static_cast<int>(i) + 1, bound[i]);
  scan_ = stmt;
  scan_takes_record_ = sqlite3_column_count(stmt) == 1;
  return Status::Ok();
}

Status SqliteBackend::NextRow(std::span<std::byte> record, std::int64_t& seq, bool& found) {
  found = false;
  if (scan_takes_record_) {
    taken_record_ = record;
    taken_seq_ = &seq;
    taken_status_ = Failure(SQLITE_INTERNAL);  // unless TakeRecord runs
  }
  const int rc = sqlite3_step(scan_);
  taken_seq_ = nullptr;
  if (rc == SQLITE_DONE) {
    EndScan();
    return Status::Ok();
  }
  if (rc != SQLITE_ROW) {
    Status failure = Failure(rc);
    EndScan();
    return failure;
  }
  Status status = scan_takes_record_ ? taken_status_ : ReadRecord(scan_, record, seq);
  if (!status.ok()) {
    EndScan();
    return status;
  }
  found = true;
  return Status::Ok();
}

void SqliteBackend::EndScan() {
  if (scan_ != nullptr) sqlite3_reset(scan_);
  scan_ = nullptr;
}

Status SqliteBackend::Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record,
                           std::int64_t& seq, bool& found) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  found = false;
  Status status;
  auto& stmt = find_[key];
  if (stmt == nullptr) {
    std::string order = ColumnList(layout_, codec_.stored_key_fields());
    if (has_seq_) order += ", " + std::string(kSeqColumn);
    const std::string select = AllColumns(layout_) + (has_seq_ ? ", " + std::string(kSeqColumn) : "");
    stmt = Prepare("SELECT " + select + " FROM " + Quoted(layout_.name) + " WHERE " +
                       EqualityList(layout_, codec_.key_fields(key), 0) + " ORDER BY " + order + " LIMIT 1",
                   status);
    if (!status.ok()) return status;
  }
  for (std::size_t i = 0; i < equal.size(); ++i) Bind(stmt, static_cast<int>(i) + 1, equal[i]);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt);
    return Status::Ok();
  }
  if (rc != SQLITE_ROW) {
    Status failure = Failure(rc);
    sqlite3_reset(stmt);
    return failure;
  }
  Status decoded = ReadRecord(stmt, record, seq);
  sqlite3_reset(stmt);
  found = decoded.ok();
  return decoded;
}

}  // namespace records::sqlite
