#include "records/sqlite/backend.h"

#include <sqlite3.h>

#include <string>

#include "platform/text/phrase.h"
#include "records/sql_columns.h"
#include "records/sqlite/backend_class.h"
#include "records/sqlite/companion_vfs.h"
#include "records/store_errors.h"

namespace records::sqlite {

std::string DescribeSqlite(int rc) {
  // SQLite's "readonly" when the file it has open was deleted or renamed.
  if (rc == SQLITE_READONLY_DBMOVED) return std::string(errors::kReplaced);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ES_("está bloqueado por otro proceso");
    case SQLITE_NOTADB:
      return ES_("no es un archivo de registros");
    case SQLITE_CORRUPT:
      return ES_("está dañado");
    case SQLITE_READONLY:
      return ES_("no se puede escribir en él");
    case SQLITE_CANTOPEN:
      return ES_("no se puede abrir");
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ES_("permiso denegado");
    case SQLITE_FULL:
      return ES_("el disco está lleno");
    case SQLITE_IOERR:
      return ES_("error de lectura o escritura en el disco");
    case SQLITE_CONSTRAINT:
      return ES_("los datos no cumplen las reglas del archivo");
    case SQLITE_NOMEM:
      return ES_("no hay memoria suficiente");
    default:
      return ES_("error de la base de datos");
  }
}

Status::Kind KindOfSqlite(int rc) {
  using Kind = Status::Kind;
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Kind::kBusy;
    case SQLITE_NOTADB:
      return Kind::kNotRecordFile;
    case SQLITE_CORRUPT:
      return Kind::kDamaged;
    case SQLITE_READONLY:
      return rc == SQLITE_READONLY_DBMOVED ? Kind::kOther : Kind::kNoRight;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Kind::kNoRight;
    case SQLITE_FULL:
      return Kind::kNoSpace;
    case SQLITE_IOERR:
      return Kind::kIo;
    case SQLITE_CANTOPEN:
      return Kind::kIo;
    default:
      return Kind::kOther;
  }
}

// Binds a value where it stands. The codec's texts end in a zero byte, which
// lets SQLite take them without a copy, also where a CHECK asks their length.
void Bind(sqlite3_stmt* stmt, int parameter, const ColumnValue& v) {
  switch (v.type) {
    case ColumnValue::Type::kText:
      sqlite3_bind_text(stmt, parameter, v.text.data(), -1, SQLITE_STATIC);
      break;
    case ColumnValue::Type::kInteger:
      sqlite3_bind_int64(stmt, parameter, v.integer);
      break;
    case ColumnValue::Type::kReal:
      sqlite3_bind_double(stmt, parameter, v.real);
      break;
  }
}

Status SqliteBackend::Failure(int rc, sqlite3* on) {
  // SQLite's own words, in English, are the detail: the reason is ours.
  // They add nothing when the file is no database at all.
  if (on == nullptr) on = db_;
  // A journal, log or index refused as SQLite opened it fails the call as
  // a file that cannot be opened or used.
  const int primary = rc & 0xFF;
  if (auto refused = TakeRefusedCompanion();
      refused && (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_IOERR))
    return *refused;
  std::string detail;
  if (on != nullptr && (rc & 0xFF) != SQLITE_NOTADB && rc != SQLITE_READONLY_DBMOVED) {
    const char* said = sqlite3_errmsg(on);
    if (said != nullptr) detail = said;
  }
  return Status::Failure(KindOfSqlite(rc), DescribeSqlite(rc), std::move(detail));
}

Status SqliteBackend::Exec(std::string_view sql) {
  const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Failure(rc);
}

sqlite3_stmt* SqliteBackend::Prepare(const std::string& sql, Status& status) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) status = Failure(rc);
  return stmt;
}

Status SqliteBackend::Commit() {
  if (Status usable = Usable(); !usable.ok()) return usable;
  // Another program may have deleted or replaced the file meanwhile: what
  // would land then lands where no one finds it.
  if (Status named = StillNamed(); !named.ok()) return named;
  if (rewrite_ != Rewrite::kNone) return LandNewFile();
  return Exec("COMMIT");
}

void SqliteBackend::FinalizeStatements() {
  for (auto* s : {count_, insert_, update_, next_seq_}) sqlite3_finalize(s);
  count_ = insert_ = update_ = next_seq_ = nullptr;
  for (auto* s : find_) sqlite3_finalize(s);
  for (auto* s : scan_by_key_) sqlite3_finalize(s);
  for (auto* s : scan_all_by_key_) sqlite3_finalize(s);
  for (auto& u : upserts_) sqlite3_finalize(u.stmt);
  sqlite3_finalize(upsert_all_);
  upsert_all_ = nullptr;
  sqlite3_finalize(insert_all_);
  insert_all_ = nullptr;
  seq_taker_registered_ = false;
  marker_registered_ = false;
  feed_module_registered_ = false;
  taker_registered_ = false;
  find_.clear();
  scan_by_key_.clear();
  scan_all_by_key_.clear();
  upserts_.clear();
  scan_ = nullptr;
  scan_takes_record_ = false;
}

// The statements of a connection made or taken up again, prepared on first use.
void SqliteBackend::StatementsAnew() {
  FinalizeStatements();
  find_.assign(layout_.keys.size(), nullptr);
  scan_by_key_.assign(layout_.keys.size(), nullptr);
  scan_all_by_key_.assign(layout_.keys.size(), nullptr);
}

void SqliteBackend::Close() {
  DropRewrite();
  FinalizeStatements();
  // The write-ahead log serves readers while the comparison file is being
  // written; at rest the file goes back to a plain journal, so that readers,
  // which cannot clean up after a log, leave nothing beside it. With other
  // connections still open the switch does not happen, and that is fine.
  if (db_ != nullptr && writable_ && layout_.created_when_absent) Exec("PRAGMA journal_mode = DELETE").Ignore();
  if (db_ != nullptr) sqlite3_close_v2(db_);  // an open transaction is rolled back
  db_ = nullptr;
  reopen_ = false;
}

Status SqliteBackend::Count(std::int64_t& count) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  Status status;
  // Counted in the table itself, which every reading goes through, and not
  // in an index, which SQLite would count for being smaller: a count must
  // not fail, or differ, where the reading that follows it would not.
  if (count_ == nullptr) count_ = Prepare("SELECT count(*) FROM " + Quoted(layout_.name) + " NOT INDEXED", status);
  if (!status.ok()) return status;
  const int rc = sqlite3_step(count_);
  count = rc == SQLITE_ROW ? sqlite3_column_int64(count_, 0) : 0;
  sqlite3_reset(count_);
  return rc == SQLITE_ROW ? Status::Ok() : Failure(rc);
}

Status SqliteBackend::Begin() {
  if (Status usable = Usable(); !usable.ok()) return usable;
  return Exec("BEGIN IMMEDIATE");
}

Status SqliteBackend::Rollback() {
  DropRewrite();
  // A reading's own transaction lasts until Close.
  if (db_ == nullptr || !writable_ || sqlite3_get_autocommit(db_) != 0) return Status::Ok();  // nothing begun
  return Exec("ROLLBACK");
}

}  // namespace records::sqlite

namespace records {

std::unique_ptr<StoreBackend> MakeSqliteBackend(const RecordLayout& layout, const RecordCodec& codec) {
  return std::make_unique<sqlite::SqliteBackend>(layout, codec);
}

}  // namespace records
