// The schema of a record file on SQLite: made in an empty file, and checked
// in every file to be exactly the one made here, with nothing else in it.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "records/layouts/known_layouts.h"
#include "records/sql_columns.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {

namespace {

// Marks a database as one of this program's record files ("AMPG").
constexpr int kApplicationId = 0x414D5047;
constexpr int kFormatVersion = 1;

const RecordLayout* const kKnownLayouts[] = {&kAmpLayout, &kAmnLayout, &kAmvLayout};

std::string ColumnDefinition(const FieldCodec& c) {
  const FieldSpec& f = *c.spec;
  const std::string name = Quoted(f.name);
  switch (f.kind) {
    case FieldKind::kText:
      return name + " TEXT NOT NULL DEFAULT '' COLLATE RTRIM CHECK (length(" + name + ") <= " + std::to_string(f.size) +
             ")";
    case FieldKind::kPacked: {
      if (f.places == 0)
        return name + " INTEGER NOT NULL DEFAULT 0 CHECK (abs(" + name + ") <= " + std::to_string(c.max_unscaled) + ")";
      return name + " REAL NOT NULL DEFAULT 0 CHECK (abs(" + name + ") <= " + std::to_string(c.max_unscaled) + ".0 / " +
             std::to_string(static_cast<std::int64_t>(c.scale)) + ")";
    }
    case FieldKind::kLong:
      return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN -2147483648 AND 2147483647)";
    case FieldKind::kByte:
      return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN 0 AND 255)";
  }
  return name;
}

}  // namespace

// A whole number's column is STRICT INTEGER with a CHECK of the field's
// range: SQLite writes no other value there but with its rules turned off.
bool RulesKeepRoundTrip(const FieldCodec& field) {
  const FieldSpec& f = *field.spec;
  return f.kind == FieldKind::kLong || f.kind == FieldKind::kByte || (f.kind == FieldKind::kPacked && f.places == 0);
}

// The statement that makes the layout's table. The schema check compares a
// file's table with it, so that every value read is of its field's type,
// present and within the field.
std::string SqliteBackend::TableDefinition() const {
  std::string sql = "CREATE TABLE " + Quoted(layout_.name) + " (";
  for (std::size_t i = 0; i < codec_.field_count(); ++i) sql += ColumnDefinition(codec_.field(i)) + ", ";
  if (has_seq_) sql += std::string(kSeqColumn) + " INTEGER NOT NULL, ";
  sql += "PRIMARY KEY (" + ColumnList(layout_, codec_.stored_key_fields()) +
         (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ")) WITHOUT ROWID, STRICT";
  return sql;
}

std::string SqliteBackend::IndexName(std::size_t key) const {
  return std::string(layout_.name) + "_" + std::string(layout_.keys[key].name);
}

// The statement that makes the index of a key other than the stored one.
std::string SqliteBackend::IndexDefinition(std::size_t key) const {
  return "CREATE INDEX " + Quoted(IndexName(key)) + " ON " + Quoted(layout_.name) + " (" +
         ColumnList(layout_, codec_.key_fields(key)) + ")";
}

Status SqliteBackend::CreateSchemaIfEmpty() {
  Status status = Exec("BEGIN IMMEDIATE");
  if (!status.ok()) return status;
  // Another process may have created the file a moment ago; only an empty
  // database gets a schema, and only inside this transaction.
  std::int64_t entries = 0;
  if (const int rc = CountSchemaEntries(entries); rc != SQLITE_ROW) {
    status = Failure(rc);
    Exec("ROLLBACK").Ignore();
    return status;
  }
  if (entries == 0) {
    int app_id = 0;
    PragmaInteger("application_id", app_id);
    if (app_id != 0 && app_id != kApplicationId) {
      Exec("ROLLBACK").Ignore();
      return errors::NotRecordFile(errors::kNotARecordFile);
    }
    std::string sql = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                      "; PRAGMA user_version = " + std::to_string(kFormatVersion) + "; " + TableDefinition() + ";";
    for (std::size_t k = 0; k < layout_.keys.size(); ++k)
      if (k != layout_.stored_order_key) sql += " " + IndexDefinition(k) + ";";
    status = Exec(sql);
    if (!status.ok()) {
      Exec("ROLLBACK").Ignore();
      return status;
    }
  }
  return Exec("COMMIT");
}

Status SqliteBackend::CheckSchema() {
  if (Status marked = CheckMarks(); !marked.ok()) return marked;
  if (Status mapped = CheckPageMaps(); !mapped.ok()) return mapped;
  if (Status there = CheckTableThere(); !there.ok()) return there;
  if (Status named = CheckColumnNames(); !named.ok()) return named;
  return CheckTableRules();
}

// The marks of this program's record files: its application id, and a
// format version it knows.
Status SqliteBackend::CheckMarks() {
  int app_id = 0;
  if (const int rc = PragmaInteger("application_id", app_id); rc != SQLITE_ROW)
    return (rc & 0xFF) == SQLITE_NOTADB ? errors::NotRecordFile(errors::kNotARecordFile) : Failure(rc);
  if (app_id != kApplicationId) return errors::NotRecordFile(errors::kNotARecordFile);
  int version = 0;
  PragmaInteger("user_version", version);
  if (version > kFormatVersion) return Status::Error(std::string(errors::kNewerVersion));
  return Status::Ok();
}

// A file whose header says it keeps maps of its pages (auto-vacuum) is
// read without them: only a write reads them, and would find a damage that
// every reading misses. Files made here keep none; one that does is checked
// whole, maps and all, so that a reader gives the writer's verdict.
Status SqliteBackend::CheckPageMaps() {
  int auto_vacuum = 0;
  if (const int rc = PragmaInteger("auto_vacuum", auto_vacuum); rc != SQLITE_ROW) return Failure(rc);
  if (auto_vacuum == 0) return Status::Ok();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  const bool whole =
      rc == SQLITE_ROW && std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  if (rc == SQLITE_ROW && !whole) rc = SQLITE_CORRUPT;
  sqlite3_finalize(stmt);
  return whole ? Status::Ok() : Failure(rc);
}

// The layout's table, or the reason there is none: another known layout's
// table, or none of this program's.
Status SqliteBackend::CheckTableThere() {
  if (HasTable(layout_.name)) return Status::Ok();
  for (const auto* other : kKnownLayouts) {
    if (other != &layout_ && HasTable(other->name)) {
      other_layout_ = other;
      return Status::Error(errors::OtherLayout(*other, layout_));
    }
  }
  return errors::NotRecordFile(errors::kNotARecordFile);
}

Status SqliteBackend::CheckColumnNames() {
  std::vector<std::string> expected;
  for (const auto& f : layout_.fields) expected.emplace_back(f.name);
  if (has_seq_) expected.emplace_back(kSeqColumn);
  std::vector<std::string> actual;
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_, ("PRAGMA table_info(" + Quoted(layout_.name) + ")").c_str(), -1, &stmt, nullptr);
  while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    actual.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  if (actual != expected) return Status::Error(errors::WrongColumns(layout_));
  return Status::Ok();
}

// The right columns are not enough: a table rebuilt by another tool may
// hold NULLs, texts in number columns or fractions in integer ones, which
// reading would silently turn into blanks and zeros. Only the table as the
// store makes it guarantees every value's type and range.
Status SqliteBackend::CheckTableRules() {
  const std::string definition = TableSql(layout_.name);
  if (definition == TableDefinition()) {
    if (Status alone = CheckNothingElseInSchema(); !alone.ok()) return alone;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, "PRAGMA encoding", -1, &stmt, nullptr);
    utf8_ = rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "UTF-8") == 0;
    sqlite3_finalize(stmt);
    return Status::Ok();
  }
  for (std::size_t i = 0; i < codec_.field_count(); ++i) {
    if (definition.find(ColumnDefinition(codec_.field(i)) + ", ") == std::string::npos)
      return Status::Error(errors::ColumnRulesDiffer(layout_, layout_.fields[i].name));
  }
  return Status::Error(errors::TableRulesDiffer(layout_));
}

// An integer PRAGMA of the file; SQLITE_ROW when it was read.
int SqliteBackend::PragmaInteger(const char* pragma, int& value) {
  sqlite3_stmt* stmt = nullptr;
  value = 0;
  int rc = sqlite3_prepare_v2(db_, (std::string("PRAGMA ") + pragma).c_str(), -1, &stmt, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) value = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return rc;
}

// How many entries the file's schema has; SQLITE_ROW when they were
// counted. It is a file's first read, which meets its locks and journal.
int SqliteBackend::CountSchemaEntries(std::int64_t& entries) {
  sqlite3_stmt* probe = nullptr;
  entries = -1;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &probe, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe) == SQLITE_ROW ? SQLITE_ROW : sqlite3_extended_errcode(db_);
  if (rc == SQLITE_ROW) entries = sqlite3_column_int64(probe, 0);
  sqlite3_finalize(probe);
  return rc;
}

bool SqliteBackend::HasTable(std::string_view table) {
  sqlite3_stmt* q = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &q, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    found = sqlite3_step(q) == SQLITE_ROW;
  }
  sqlite3_finalize(q);
  return found;
}

// The statement that made the table of that name, as the schema keeps it;
// empty when there is none.
std::string SqliteBackend::TableSql(std::string_view table) {
  std::string definition;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
      definition = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return definition;
}

// The schema holds the layout's table and the store's own indexes on it,
// as the store makes them, and nothing else: a trigger, a view, another
// table or an index of another program's is refused, even one that would
// never run here, since it says another program has made the file its own.
Status SqliteBackend::CheckNothingElseInSchema() {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return Failure(rc);
  auto text = [&](int column) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string(t == nullptr ? "" : t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  };
  auto is_own = [&](const std::string& type, const std::string& name, const std::string& table,
                    const std::string& sql) {
    if (table != layout_.name || sqlite3_column_type(stmt, 3) == SQLITE_NULL) return false;
    if (type == "table") return name == layout_.name;
    for (std::size_t k = 0; type == "index" && k < layout_.keys.size(); ++k)
      if (k != layout_.stored_order_key && name == IndexName(k)) return sql == IndexDefinition(k);
    return false;
  };
  Status status;
  while (status.ok() && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const std::string type = text(0), name = text(1);
    if (!is_own(type, name, text(2), text(3))) status = Status::Error(errors::ForeignSchemaObject(type, name));
  }
  if (status.ok() && rc != SQLITE_DONE) status = Failure(rc);
  sqlite3_finalize(stmt);
  return status;
}

}  // namespace records::sqlite
