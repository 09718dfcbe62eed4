#include "records/sqlite/backend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <optional>
#include <thread>
#include <vector>

#include "platform/text/phrase.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/amv_record.h"
#include "records/keyed_record_store.h"
#include "records/sqlite/merged_rows.h"
#include "records/rows_ahead.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"
#include "records/temporary_files.h"

namespace records::sqlite {
namespace {

// Marks a database as one of this program's record files ("AMPG").
constexpr int kApplicationId = 0x414D5047;
constexpr int kFormatVersion = 1;

const RecordLayout* const kKnownLayouts[] = {&kAmpLayout, &kAmnLayout, &kAmvLayout};

std::string DescribeSqlite(int rc) {
  // SQLite's "readonly" when the file it has open was deleted or renamed.
  if (rc == SQLITE_READONLY_DBMOVED) return std::string(errors::kReplaced);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ES_("está bloqueado por otro proceso");
    case SQLITE_NOTADB: return ES_("no es un archivo de registros");
    case SQLITE_CORRUPT: return ES_("está dañado");
    case SQLITE_READONLY: return ES_("no se puede escribir en él");
    case SQLITE_CANTOPEN: return ES_("no se puede abrir");
    case SQLITE_PERM:
    case SQLITE_AUTH: return ES_("permiso denegado");
    case SQLITE_FULL: return ES_("el disco está lleno");
    case SQLITE_IOERR: return ES_("error de lectura o escritura en el disco");
    case SQLITE_CONSTRAINT: return ES_("los datos no cumplen las reglas del archivo");
    case SQLITE_NOMEM: return ES_("no hay memoria suficiente");
    default: return ES_("error de la base de datos");
  }
}

bool IsDuplicateKey(int rc) { return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE; }

std::string ColumnDefinition(const FieldCodec& c) {
  const FieldSpec& f = *c.spec;
  const std::string name = Quoted(f.name);
  switch (f.kind) {
    case FieldKind::kText:
      return name + " TEXT NOT NULL DEFAULT '' COLLATE RTRIM CHECK (length(" + name + ") <= " +
             std::to_string(f.size) + ")";
    case FieldKind::kPacked: {
      if (f.places == 0)
        return name + " INTEGER NOT NULL DEFAULT 0 CHECK (abs(" + name + ") <= " + std::to_string(c.max_unscaled) +
               ")";
      return name + " REAL NOT NULL DEFAULT 0 CHECK (abs(" + name + ") <= " + std::to_string(c.max_unscaled) +
             ".0 / " + std::to_string(static_cast<std::int64_t>(c.scale)) + ")";
    }
    case FieldKind::kLong:
      return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN -2147483648 AND 2147483647)";
    case FieldKind::kByte:
      return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN 0 AND 255)";
  }
  return name;
}

// The name as SQLite is given it: a path, never a URI. SQLite takes a name
// that starts with "file:" for a URI, and ":memory:" for no file at all; with
// a directory in front every name is the file it names.
std::string SqlitePath(const std::string& name) { return name.front() == '/' ? name : "./" + name; }

// What a read-only connection meets in a file that a program left inside a
// transaction when it died: undoing it takes a writer.
bool IsHalfWritten(int rc) {
  return rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_READONLY_CANTINIT;
}

// Whether a file that SQLite could not read is in write-ahead-log mode
// without its shared-memory file, in a directory where that file cannot be
// made: SQLite then cannot read it at all, and says only that it cannot
// open or write it. (Read without that file, it could miss another
// program's writes; immutable=1 would read it so, and is not used.)
bool IsWalWithoutSharedMemory(const std::string& name) {
  char header[20] = {};
  std::FILE* file = std::fopen(name.c_str(), "rb");
  const bool read = file != nullptr && std::fread(header, 1, sizeof header, file) == sizeof header;
  if (file != nullptr) std::fclose(file);
  // The file format's read and write versions, 2 in write-ahead-log mode.
  if (!read || header[18] != 2 || header[19] != 2) return false;
  struct stat st {};
  const bool no_shared_memory = ::lstat((name + "-shm").c_str(), &st) != 0 && errno == ENOENT;
  return no_shared_memory && ::access(DirectoryOf(name).c_str(), W_OK) != 0;
}

// Binds a value where it stands. The codec's texts end in a zero byte, which
// lets SQLite take them without a copy, also where a CHECK asks their length.
void Bind(sqlite3_stmt* stmt, int parameter, const ColumnValue& v) {
  switch (v.type) {
    case ColumnValue::Type::kText: sqlite3_bind_text(stmt, parameter, v.text.data(), -1, SQLITE_STATIC); break;
    case ColumnValue::Type::kInteger: sqlite3_bind_int64(stmt, parameter, v.integer); break;
    case ColumnValue::Type::kReal: sqlite3_bind_double(stmt, parameter, v.real); break;
  }
}

}  // namespace

Status SqliteBackend::Failure(int rc, sqlite3* on) {
  // SQLite's own words, in English, are the detail: the reason is ours.
  // They add nothing when the file is no database at all.
  if (on == nullptr) on = db_;
  std::string detail;
  if (on != nullptr && (rc & 0xFF) != SQLITE_NOTADB && rc != SQLITE_READONLY_DBMOVED) {
    const char* said = sqlite3_errmsg(on);
    if (said != nullptr) detail = said;
  }
  return Status::Error(DescribeSqlite(rc), std::move(detail));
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

std::string SqliteBackend::ColumnList(std::span<const std::size_t> fields) const {
  std::string s;
  for (auto i : fields) {
    if (!s.empty()) s += ", ";
    s += Quoted(layout_.fields[i].name);
  }
  return s;
}

std::string SqliteBackend::AllColumns() const {
  std::string s;
  for (const auto& f : layout_.fields) {
    if (!s.empty()) s += ", ";
    s += Quoted(f.name);
  }
  return s;
}

std::string SqliteBackend::EqualityList(std::span<const std::size_t> fields) const {
  std::string s;
  for (auto i : fields) {
    if (!s.empty()) s += " AND ";
    s += Quoted(layout_.fields[i].name) + " = ?";
  }
  return s;
}

Status SqliteBackend::Open(const std::string& name, Access access) {
  if (access == Access::kLayoutDefault && !layout_.created_when_absent) access = Access::kReadOnly;
  const bool writes = access != Access::kReadOnly;

  // A file to be written is looked at itself, and refused when it is a link;
  // a file only read is read wherever its name leads.
  struct stat st {};
  const bool exists = (writes ? ::lstat(name.c_str(), &st) : ::stat(name.c_str(), &st)) == 0;
  if (!exists && errno != ENOENT) return Status::Error(errors::DescribeErrno(errno));
  const std::string directory = DirectoryOf(name);
  if (exists) {
    if (S_ISLNK(st.st_mode)) return Status::Error(std::string(errors::kSymbolicLink));
    if (S_ISDIR(st.st_mode)) return Status::Error(std::string(errors::kIsDirectory));
    if (!S_ISREG(st.st_mode)) return Status::Error(std::string(errors::kNotRegularFile));
    if (access == Access::kCreateNew) return Status::Error(std::string(errors::kAlreadyExists));
    if (::access(name.c_str(), writes ? R_OK | W_OK : R_OK) != 0) return Status::Error(errors::DescribeErrno(errno));
    // SQLite makes the file's journal, or its log, beside it.
    if (writes && ::access(directory.c_str(), W_OK) != 0)
      return Status::Error(errors::DirectoryNotWritable(errno));
  } else if (!writes) {
    return Status::Error(std::string(errors::kAbsent));
  } else {
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
      return Status::Error(std::string(errors::kNoDirectory));
    if (::access(directory.c_str(), W_OK) != 0)
      return Status::Error(errors::CannotCreateInDirectory(errno));
  }
  if (writes) ClearDeadRunsLeftovers(directory);
  std::optional<FileIdentity> made;
  if (!exists) {
    if (Status created = MakeInPlace(name, access, made); !created.ok()) return created;
  }
  Status status = OpenConnection(name, access);
  if (status.ok() && writes && !HasOpen(name, made)) {
    Close();
    status = Status::Error(std::string(made ? errors::kTemporaryReplaced : errors::kReplaced));
  }
  return status;
}

// Makes the file under `name` whole under a temporary name first, then
// links it to its own: a reader never meets a file half made, and a process
// killed meanwhile leaves no file under the name. A link fails where
// another program made the file meanwhile; that one is opened, and `made`
// stays empty.
Status SqliteBackend::MakeInPlace(const std::string& name, Access access, std::optional<FileIdentity>& made) {
  const std::string directory = DirectoryOf(name);
  TemporaryFile temporary;
  Status status = CreateTemporary(directory, temporary);
  if (status.ok()) status = MakeEmpty(temporary);
  if (status.ok()) {
    const Placement placed = temporary.PutInPlace(name, /*replace=*/false);
    if (placed.done()) {
      made = temporary.identity();
      SyncDirectory(directory);
    } else if (placed.outcome != Placement::Outcome::kNameTaken) {
      status = NotPlaced(placed);
    } else if (access == Access::kCreateNew) {
      status = Status::Error(std::string(errors::kAlreadyExists));
    }
  }
  if (!temporary.name().empty()) ::unlink((temporary.name() + "-journal").c_str());
  return status;
}

Status SqliteBackend::CreateTemporary(const std::string& directory, TemporaryFile& temporary) {
  // The mode SQLite gives the files it makes.
  constexpr mode_t kRecordFileMode = 0644;
  const int error = temporary.Create(directory, kRecordFileMode);
  if (error == 0) return Status::Ok();
  return Status::Error(error == EACCES ? errors::CannotCreateInDirectory(error) : errors::CannotCreate(error));
}

Status SqliteBackend::NotPlaced(const Placement& placed) {
  switch (placed.outcome) {
    case Placement::Outcome::kNotTheFileMade: return Status::Error(std::string(errors::kTemporaryReplaced));
    case Placement::Outcome::kNameTaken: return Status::Error(std::string(errors::kAlreadyExists));
    default: return Status::Error(errors::DescribeErrno(placed.error));
  }
}

// A new record file of the layout in `temporary`, its schema committed and
// on the disk.
Status SqliteBackend::MakeEmpty(const TemporaryFile& temporary) {
  writable_ = true;
  Status status = Connect(temporary.name(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                                SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_EXRESCODE);
  // SQLite opens it by its name: it must be the very file made there, not a
  // link or a file swapped in for it meanwhile.
  if (status.ok() && !HasOpen(temporary.name(), temporary.identity()))
    status = Status::Error(std::string(errors::kTemporaryReplaced));
  if (status.ok()) status = Exec("PRAGMA synchronous = FULL");
  if (status.ok()) status = CreateSchemaIfEmpty();
  Close();
  writable_ = false;
  return status;
}

// Whether this connection has open the plain file that `name` itself names
// (and `made`, when given). SQLite follows a link in the name by itself, so
// a link or another file put there after the checks would lead it elsewhere.
bool SqliteBackend::HasOpen(const std::string& name, std::optional<FileIdentity> made) {
  const char* opened = sqlite3_db_filename(db_, "main");
  struct stat st {};
  if (opened == nullptr || ::stat(opened, &st) != 0 || NameMoved()) return false;
  const auto named = PlainFileAt(name);
  return named == FileIdentity{st.st_dev, st.st_ino} && (!made || named == made);
}

Status SqliteBackend::OpenConnection(const std::string& name, Access access, int attempt) {
  writable_ = access != Access::kReadOnly;
  other_layout_ = nullptr;
  const int flags = (writable_ ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  Status status = Connect(name, flags);
  const int first = status.ok() && !writable_ ? FirstRead() : SQLITE_OK;
  // Opened an instant before the file was emptied, this connection may
  // have met the new file's journal or log beside the old file: the name is
  // opened again.
  auto again = [&]() {
    Close();
    // Emptied again and again while this opened it: said so in the end.
    if (attempt >= 20) return Status::Error(std::string(errors::kReplaced));
    return OpenConnection(name, access, attempt + 1);
  };
  if (first != SQLITE_OK && NameMoved()) return again();
  if (first != SQLITE_OK && !IsHalfWritten(first)) {
    // A lock that outlasted the wait, or no database at all: said once,
    // rather than waited for again by the schema check.
    status = IsWalWithoutSharedMemory(name) ? Status::Error(std::string(errors::kWalWithoutSharedMemory))
                                            : Failure(first);
    Close();
    return status;
  }
  if (IsHalfWritten(first)) {
    // A program died inside a transaction: a writer undoes it, once, and the
    // file is read as it was at its last commit.
    Close();
    status = Connect(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
    const int repaired = status.ok() ? FirstRead() : SQLITE_CANTOPEN;
    Close();
    if (repaired != SQLITE_OK)
      return Status::Error(errors::HalfWritten(DescribeSqlite(repaired), ::access(name.c_str(), W_OK) == 0));
    status = Connect(name, flags);
  }
  if (status.ok() && !writable_) {
    WaitWhileBeingMade();
    // What a program stopped right after creating the file leaves: no table,
    // no record, nothing to read; a writer makes it a record file again.
    if (PageCount() == 0) {
      Close();
      return Status::Error(ES_("está vacío: lo creó un programa que se detuvo antes de darle sus tablas"));
    }
  }
  if (status.ok() && !writable_) {
    // Everything this connection reads, it reads in one transaction, taken
    // on the file the name names while it holds it: the file emptied (a new
    // one put under the name) can then not be read half old, half new
    // through the new one's journal or log, which SQLite finds by name.
    status = Exec("BEGIN");
    const int held = status.ok() ? FirstRead() : SQLITE_OK;
    if (NameMoved() || IsHalfWritten(held)) return again();
    if (status.ok() && held != SQLITE_OK) status = Failure(held);
    if (!status.ok()) Close();
  }
  if (!status.ok()) return status;
  struct stat st {};
  name_ = name;
  access_ = access;
  device_ = ::stat(name.c_str(), &st) == 0 ? st.st_dev : 0;
  inode_ = st.st_ino;

  if (writable_) status = CreateSchemaIfEmpty();
  if (status.ok()) status = CheckSchema();
  if (status.ok() && writable_) {
    // The comparison file is written while others may read it: a write-ahead
    // log lets them, and keeps the file whole if the program dies.
    if (layout_.created_when_absent) status = Exec("PRAGMA journal_mode = WAL");
    if (status.ok()) status = Exec("PRAGMA synchronous = FULL");
    if (status.ok()) status = Exec("PRAGMA cache_size = " + std::to_string(kDefaultCacheSize));
  }
  if (!status.ok()) {
    Close();
    return status;
  }
  find_.assign(layout_.keys.size(), nullptr);
  scan_by_key_.assign(layout_.keys.size(), nullptr);
  scan_all_by_key_.assign(layout_.keys.size(), nullptr);
  return Status::Ok();
}

Status SqliteBackend::Connect(const std::string& name, int flags) {
  const int rc = sqlite3_open_v2(SqlitePath(name).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Status failure = Status::Error(DescribeSqlite(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return failure;
  }
  // Every open waits alike for another program's lock.
  sqlite3_busy_timeout(db_, BusyTimeout());
  // A record file comes from anywhere, and another program may have put
  // triggers, views or calls into its schema: this connection runs none of
  // them, and lets no statement of its own damage the file by SQL.
  struct Setting {
    int option;
    int value;
  };
  constexpr Setting kUntrustedSchema[] = {{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                          {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                                          {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
                                          {SQLITE_DBCONFIG_DEFENSIVE, 1}};
  for (const auto& s : kUntrustedSchema) {
    int now = -1;
    const int set = sqlite3_db_config(db_, s.option, s.value, &now);
    if (set != SQLITE_OK || now != s.value) {
      Status failure = Failure(set != SQLITE_OK ? set : SQLITE_ERROR);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return failure;
    }
  }
  return Status::Ok();
}

int SqliteBackend::FirstRead() {
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &probe, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe) == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(db_);
  sqlite3_finalize(probe);
  return rc;
}

// A file that another program is making at this moment holds no table until
// that program commits: a reader waits for that as for any other lock. The
// maker creates the file an instant before it takes its lock, so an empty
// file is given that instant too. A file that stays empty is read as it is.
void SqliteBackend::WaitWhileBeingMade() {
  constexpr auto kCreationInstant = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    sqlite3_stmt* probe = nullptr;
    bool empty = false;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW)
      empty = sqlite3_column_int64(probe, 0) == 0;
    sqlite3_finalize(probe);
    if (!empty) return;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!(AnotherIsWriting() && waited < std::chrono::milliseconds(BusyTimeout())) &&
        !(PageCount() == 0 && waited < kCreationInstant))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The pages of the file this connection has open (not of whatever the name
// names by now); -1 when it cannot be told.
std::int64_t SqliteBackend::PageCount() {
  sqlite3_stmt* stmt = nullptr;
  std::int64_t pages = -1;
  if (sqlite3_prepare_v2(db_, "PRAGMA page_count", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    pages = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return pages;
}

bool SqliteBackend::AnotherIsWriting() {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return false;
  int reserved = 0;
  return file->pMethods->xCheckReservedLock(file, &reserved) == SQLITE_OK && reserved != 0;
}

// Whether the name no longer names the file this connection has open.
bool SqliteBackend::NameMoved() {
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

Status SqliteBackend::StillNamed() const {
  struct stat st {};
  if (::stat(name_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_)
    return Status::Error(std::string(errors::kReplaced));
  return Status::Ok();
}

Status SqliteBackend::Commit() {
  if (Status usable = Usable(); !usable.ok()) return usable;
  // Another program may have deleted or replaced the file meanwhile: what
  // would land then lands where no one finds it.
  if (Status named = StillNamed(); !named.ok()) return named;
  if (rewrite_ != Rewrite::kNone) return LandNewFile();
  return Exec("COMMIT");
}

// The statement that makes the layout's table. The schema check compares a
// file's table with it, so that every value read is of its field's type,
// present and within the field.
std::string SqliteBackend::TableDefinition() const {
  std::string sql = "CREATE TABLE " + Quoted(layout_.name) + " (";
  for (std::size_t i = 0; i < codec_.field_count(); ++i) sql += ColumnDefinition(codec_.field(i)) + ", ";
  if (has_seq_) sql += std::string(kSeqColumn) + " INTEGER NOT NULL, ";
  sql += "PRIMARY KEY (" + ColumnList(codec_.stored_key_fields()) + (has_seq_ ? ", " + std::string(kSeqColumn) : "") +
         ")) WITHOUT ROWID, STRICT";
  return sql;
}

std::string SqliteBackend::IndexName(std::size_t key) const {
  return std::string(layout_.name) + "_" + std::string(layout_.keys[key].name);
}

// The statement that makes the index of a key other than the stored one.
std::string SqliteBackend::IndexDefinition(std::size_t key) const {
  return "CREATE INDEX " + Quoted(IndexName(key)) + " ON " + Quoted(layout_.name) + " (" +
         ColumnList(codec_.key_fields(key)) + ")";
}

Status SqliteBackend::CreateSchemaIfEmpty() {
  Status status = Exec("BEGIN IMMEDIATE");
  if (!status.ok()) return status;
  // Another process may have created the file a moment ago; only an empty
  // database gets a schema, and only inside this transaction.
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &probe, nullptr);
  bool empty = false;
  if (rc == SQLITE_OK && (rc = sqlite3_step(probe)) == SQLITE_ROW) empty = sqlite3_column_int64(probe, 0) == 0;
  sqlite3_finalize(probe);
  if (rc != SQLITE_ROW) {
    status = Failure(rc);
    Exec("ROLLBACK").Ignore();
    return status;
  }
  if (empty) {
    int app_id = 0;
    sqlite3_stmt* id = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &id, nullptr) == SQLITE_OK && sqlite3_step(id) == SQLITE_ROW)
      app_id = sqlite3_column_int(id, 0);
    sqlite3_finalize(id);
    if (app_id != 0 && app_id != kApplicationId) {
      Exec("ROLLBACK").Ignore();
      return Status::Error(std::string(errors::kNotARecordFile));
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
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &stmt, nullptr);
  int app_id = 0;
  if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) app_id = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW)
    return (rc & 0xFF) == SQLITE_NOTADB ? Status::Error(std::string(errors::kNotARecordFile)) : Failure(rc);
  if (app_id != kApplicationId) return Status::Error(std::string(errors::kNotARecordFile));

  rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr);
  int version = 0;
  if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) version = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  if (version > kFormatVersion) return Status::Error(std::string(errors::kNewerVersion));

  auto has_table = [&](std::string_view table) {
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &q, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(q) == SQLITE_ROW;
    }
    sqlite3_finalize(q);
    return found;
  };
  if (!has_table(layout_.name)) {
    for (const auto* other : kKnownLayouts) {
      if (other != &layout_ && has_table(other->name)) {
        other_layout_ = other;
        return Status::Error(errors::OtherLayout(*other, layout_));
      }
    }
    return Status::Error(std::string(errors::kNotARecordFile));
  }

  std::vector<std::string> expected;
  for (const auto& f : layout_.fields) expected.emplace_back(f.name);
  if (has_seq_) expected.emplace_back(kSeqColumn);
  std::vector<std::string> actual;
  rc = sqlite3_prepare_v2(db_, ("PRAGMA table_info(" + Quoted(layout_.name) + ")").c_str(), -1, &stmt, nullptr);
  while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    actual.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  if (actual != expected) return Status::Error(errors::WrongColumns(layout_));

  // The right columns are not enough: a table rebuilt by another tool may
  // hold NULLs, texts in number columns or fractions in integer ones, which
  // reading would silently turn into blanks and zeros. Only the table as the
  // store makes it guarantees every value's type and range.
  std::string definition;
  rc = sqlite3_prepare_v2(db_, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, layout_.name.data(), static_cast<int>(layout_.name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
      definition = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  if (definition == TableDefinition()) {
    if (Status alone = CheckNothingElseInSchema(); !alone.ok()) return alone;
    rc = sqlite3_prepare_v2(db_, "PRAGMA encoding", -1, &stmt, nullptr);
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

void SqliteBackend::FinalizeStatements() {
  for (auto* s : {count_, insert_, update_, next_seq_}) sqlite3_finalize(s);
  count_ = insert_ = update_ = next_seq_ = nullptr;
  for (auto* s : find_) sqlite3_finalize(s);
  for (auto* s : scan_by_key_) sqlite3_finalize(s);
  for (auto* s : scan_all_by_key_) sqlite3_finalize(s);
  for (auto& u : upserts_) sqlite3_finalize(u.stmt);
  sqlite3_finalize(upsert_all_);
  upsert_all_ = nullptr;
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

// Others may have the file open, reading it through its write-ahead log.
// Deleted or replaced under them, they would take that log and its index for
// the ones of the file made next under the name. So the file goes back to a
// plain journal first, which waits for them, and is then locked against
// every reader, until Close; those that had it open read it as it was.
Status SqliteBackend::LockAgainstEveryone(const std::string& name, int wait_ms) {
  if (wait_ms < 0) wait_ms = BusyTimeout();
  Status status = Connect(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (status.ok()) sqlite3_busy_timeout(db_, wait_ms);
  // The switch does not happen while another connection has the file open;
  // that is waited for as for a lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (status.ok()) {
    sqlite3_stmt* mode = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode = DELETE", -1, &mode, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(mode);
    const bool switched =
        rc == SQLITE_ROW && std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0))) == "delete";
    sqlite3_finalize(mode);
    if (switched) break;
    if (rc != SQLITE_ROW && (rc & 0xFF) != SQLITE_BUSY) status = Failure(rc);
    else if (std::chrono::steady_clock::now() >= deadline) status = Status::Error(DescribeSqlite(SQLITE_BUSY));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status.ok()) status = Exec("BEGIN EXCLUSIVE");
  if (!status.ok()) Close();
  return status;
}

Status RemoveCompanions(const std::string& name) {
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    if (::unlink((name + companion).c_str()) != 0 && errno != ENOENT)
      return Status::Error(errors::CannotRemoveCompanion(name + companion, errno));
  }
  return Status::Ok();
}

namespace {

Status FileSystemFailure() { return Status::Error(errors::DescribeErrno(errno)); }

// A second name for the file, or where the system refuses one (a file of
// another owner that may only be read), a copy of it made whole on the disk.
// The file is at rest and locked, so that a copy is the file as it is.
Status LinkOrCopy(const std::string& name, const std::string& second) {
  if (::link(name.c_str(), second.c_str()) == 0) return Status::Ok();
  if (errno != EPERM) return FileSystemFailure();
  std::error_code ec;
  std::filesystem::copy_file(name, second, ec);
  if (ec) return Status::Error(errors::DescribeErrno(ec.value()));
  const int fd = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileSystemFailure();
  const int unsynced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return unsynced == 0 ? Status::Ok() : Status::Error(errors::DescribeErrno(unsynced));
}

// Swaps what two names of one directory name, in one step where the file
// system can. Where it cannot, `name` keeps a file at every moment: a crash
// halfway leaves the file it held under `kept`, a temporary name.
Status SwapNames(const std::string& name, const std::string& other, const std::string& kept) {
  if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) return Status::Ok();
  if (errno != EINVAL && errno != ENOSYS) return FileSystemFailure();
  if (::link(name.c_str(), kept.c_str()) != 0) return FileSystemFailure();
  if (std::rename(other.c_str(), name.c_str()) != 0) {
    Status failure = FileSystemFailure();
    ::unlink(kept.c_str());  // the name still holds its file
    return failure;
  }
  if (std::rename(kept.c_str(), other.c_str()) != 0) return FileSystemFailure();  // left under `kept`
  return Status::Ok();
}

}  // namespace

Status SqliteBackend::Delete(const std::string& name) {
  if (Status locked = LockAgainstEveryone(name); !locked.ok()) return locked;
  const int removed = ::unlink(name.c_str()) == 0 ? 0 : errno;
  Close();  // ends the transaction, which wrote nothing, and with it the lock
  if (removed != 0) return Status::Error(errors::DescribeErrno(removed));
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    if (::unlink((name + companion).c_str()) != 0 && errno != ENOENT)
      return Status::Error(errors::CannotRemoveCompanion(name + companion, errno));
  }
  return Status::Ok();
}

Status SqliteBackend::Empty(const std::string& name) {
  // The new empty file is made whole beside the old one and renamed over it
  // in one step: whoever opens the name meets the old file or the new one,
  // each whole, and a process killed at any moment leaves one of them.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Status::Error(std::string(errors::kSymbolicLink));
  const std::string directory = DirectoryOf(name);
  ClearDeadRunsLeftovers(directory);
  TemporaryFile temporary;
  Status status = CreateTemporary(directory, temporary);
  if (status.ok()) status = MakeEmpty(temporary);
  if (status.ok()) status = LockAgainstEveryone(name);
  if (status.ok()) {
    // Locked and in a plain journal, the old file has nothing beside it that
    // the new one could be taken to own.
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
      if (::unlink((name + companion).c_str()) != 0 && errno != ENOENT) {
        status = Status::Error(errors::CannotRemoveCompanion(name + companion, errno));
        break;
      }
    }
    if (status.ok()) {
      if (const Placement placed = temporary.PutInPlace(name, /*replace=*/true); !placed.done())
        status = NotPlaced(placed);
    }
    Close();  // ends the transaction, which wrote nothing, and with it the lock
    if (status.ok()) SyncDirectory(directory);
  }
  if (!temporary.name().empty()) ::unlink((temporary.name() + "-journal").c_str());
  return status;
}

// As Empty, with the old file kept under `copy`: it is linked to a
// temporary name, which is renamed over the copy, before the new empty file
// is renamed over the name. So the old rows are under the name until they
// are under the copy too, and a crash at any moment leaves them under one.
Status SqliteBackend::EmptyKeeping(const std::string& name, const std::string& copy) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Status::Error(std::string(errors::kSymbolicLink));
  const std::string directory = DirectoryOf(name);
  ClearDeadRunsLeftovers(directory);
  TemporaryFile temporary;
  Status status = CreateTemporary(directory, temporary);
  // The old file's second name: a link() never follows or replaces what it
  // finds, and the name is one no other program can foresee.
  const std::string kept = TemporaryNameIn(directory);
  if (status.ok()) status = MakeEmpty(temporary);
  if (status.ok()) status = LockAgainstEveryone(name);
  if (status.ok()) {
    // Locked and in a plain journal, the old file has nothing beside it; the
    // copy's leftovers would be taken for the old file's own once it is there.
    status = RemoveCompanions(name);
    if (status.ok()) status = RemoveCompanions(copy);
    if (status.ok()) status = LinkOrCopy(name, kept);
    if (status.ok() && std::rename(kept.c_str(), copy.c_str()) != 0) status = FileSystemFailure();
    if (status.ok()) {
      if (const Placement placed = temporary.PutInPlace(name, /*replace=*/true); !placed.done())
        status = NotPlaced(placed);
    }
    Close();  // ends the transaction, which wrote nothing, and with it the lock
    if (status.ok()) SyncDirectory(directory);
  }
  if (!temporary.name().empty()) ::unlink((temporary.name() + "-journal").c_str());
  ::unlink(kept.c_str());
  return status;
}

// Both files locked against every reader, at rest in a plain journal, and
// then their names swapped.
Status SqliteBackend::Exchange(const std::string& name, const std::string& other) {
  const std::string directory = DirectoryOf(name);
  struct stat st {};
  const bool named = ::lstat(name.c_str(), &st) == 0;
  SqliteBackend other_file(layout_, codec_);
  Status status = other_file.LockAgainstEveryone(other);
  if (status.ok() && named) status = LockAgainstEveryone(name);
  if (status.ok()) status = RemoveCompanions(other);
  if (status.ok() && named) status = RemoveCompanions(name);
  const std::string kept = TemporaryNameIn(directory);
  if (status.ok() && named) status = SwapNames(name, other, kept);
  if (status.ok() && !named && std::rename(other.c_str(), name.c_str()) != 0) status = FileSystemFailure();
  Close();
  other_file.Close();
  if (status.ok()) SyncDirectory(directory);
  return status;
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

// The values of a found row, one per column, as ReadValues takes them.
Status SqliteBackend::ReadRecord(sqlite3_stmt* stmt, std::span<std::byte> record, std::int64_t& seq) {
  const int n = sqlite3_column_count(stmt);
  values_.resize(static_cast<std::size_t>(n));
  for (int column = 0; column < n; ++column) values_[static_cast<std::size_t>(column)] = sqlite3_column_value(stmt, column);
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
  const int rc = sqlite3_create_function_v2(db_, "ampgen_record", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
                                            TakeRecord, nullptr, nullptr, nullptr);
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
  const bool from_start =
      std::all_of(bound.begin(), bound.end(), [](const ColumnValue& v) { return v.text.empty(); });
  auto& stmt = from_start ? scan_all_by_key_[key] : scan_by_key_[key];
  if (stmt == nullptr) {
    const auto& fields = codec_.key_fields(key);
    std::string placeholders;
    for (std::size_t i = 0; i < fields.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    // After the key's own columns, the stored order, so equal key values come
    // in the order they were added.
    std::string order = ColumnList(fields);
    if (key != layout_.stored_order_key) order += ", " + ColumnList(codec_.stored_key_fields());
    if (has_seq_) order += ", " + std::string(kSeqColumn);
    const std::string select = AllColumns() + (has_seq_ ? ", " + std::string(kSeqColumn) : "");
    const std::string where = from_start ? "" : " WHERE (" + ColumnList(fields) + ") >= (" + placeholders + ")";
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
    std::string order = ColumnList(codec_.stored_key_fields());
    if (has_seq_) order += ", " + std::string(kSeqColumn);
    const std::string select = AllColumns() + (has_seq_ ? ", " + std::string(kSeqColumn) : "");
    stmt = Prepare("SELECT " + select + " FROM " + Quoted(layout_.name) + " WHERE " +
                       EqualityList(codec_.key_fields(key)) + " ORDER BY " + order + " LIMIT 1",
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

Status SqliteBackend::Insert(std::span<const ColumnValue> row, std::int64_t& seq) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  Status status;
  if (insert_ == nullptr) {
    std::string placeholders;
    for (std::size_t i = 0; i < layout_.fields.size() + (has_seq_ ? 1 : 0); ++i) placeholders += i == 0 ? "?" : ", ?";
    insert_ = Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + AllColumns() +
                          (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ") VALUES (" + placeholders + ")",
                      status);
    if (!status.ok()) return status;
  }
  seq = 0;
  if (has_seq_) {
    if (next_seq_ == nullptr) {
      next_seq_ = Prepare("SELECT coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " +
                              Quoted(layout_.name) + " WHERE " + EqualityList(codec_.stored_key_fields()),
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
    std::string where = EqualityList(codec_.stored_key_fields());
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

namespace {

// Counts, by being called, an upsert that took its update path: it stands
// in the first assignment of the DO UPDATE clause, which runs only there.
void MarkUpdated(sqlite3_context* context, int, sqlite3_value** argv) {
  ++*static_cast<long long*>(sqlite3_user_data(context));
  sqlite3_result_value(context, argv[0]);
}

}  // namespace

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
    sqlite3_stmt* stmt = Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + AllColumns() + ") VALUES (" +
                                     placeholders + ") ON CONFLICT (" + ColumnList(codec_.stored_key_fields()) +
                                     ") DO UPDATE SET " + UpdateAssignments(replaced),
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

namespace {

// The rows of a RowFeed as a table: "ampgen_rows", with one column per
// field, which only the statement of UpsertAll reads, once, in the feed's
// order. It exists in no file; each connection knows it by its module.
struct FeedTable {
  sqlite3_vtab base{};
  SqliteBackend* backend = nullptr;
};
struct FeedCursor {
  sqlite3_vtab_cursor base{};
  bool at_end = true;
  sqlite3_int64 rowid = 0;
  const ColumnValue* row = nullptr;  // the feed's row in hand, asked for once per row
  std::string order;  // its key, for the hidden column "ampgen_order"
};

// The hidden column that orders the rows by their stored key as the table
// does, in bytes that compare with memcmp: each component's text padded
// with blanks to the most bytes its field's characters take. (Blanks sort
// below every character a record's text may hold, so padding orders as
// the table's RTRIM collation does.) Rows of one key get the same bytes. A
// number in the key adds nothing: its rows still land right, only in a
// less helpful order.
void MakeOrderKey(const RecordCodec& codec, const ColumnValue* row, std::string& order) {
  order.clear();
  for (const std::size_t i : codec.stored_key_fields()) {
    const std::string_view text = row[i].text.substr(0, 2 * codec.field(i).spec->size);
    order.append(text);
    order.append(2 * codec.field(i).spec->size - text.size(), ' ');
  }
}

}  // namespace

Status SqliteBackend::UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order,
                                std::int64_t rows_hint, long long& added, long long& updated) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  if (rewrite_ == Rewrite::kNone) {
    const Rewrite how = RewriteFor(in_stored_order, rows_hint);
    if (Status started = how == Rewrite::kNone ? Status::Ok() : StartRewrite(how); !started.ok()) return started;
  }
  // The merge that starts a rewrite of a file with rows writes them too,
  // with its own among them, read ahead on a thread of their own.
  Status status;
  sqlite3_stmt* stored = stored_rows_pending_ ? PrepareStoredRows(status) : nullptr;
  if (!status.ok()) return status;
  std::optional<StatementRows> stored_rows;
  std::optional<RowsAhead> stored_ahead;
  std::optional<MergedRows> merged;
  if (stored != nullptr) {
    stored_rows.emplace(codec_, stored);
    stored_ahead.emplace(*stored_rows, codec_.field_count());
    merged.emplace(codec_, *stored_ahead, feed, replaced);
  }
  upserts_updated_ = 0;
  status = UpsertRows(merged ? *merged : feed, replaced, in_stored_order);
  if (merged) {
    stored_ahead.reset();  // its thread is over
    if (stored_rows->failure() != SQLITE_OK && status.ok()) status = Failure(stored_rows->failure(), opened_db_);
    sqlite3_finalize(stored);
    updated = merged->met() + upserts_updated_;
    added = merged->taken() - updated;
  } else {
    updated = upserts_updated_;
    added = feed_rows_ - updated;
  }
  // A failure leaves the file as it was before the statement, as SQLite
  // leaves it: the new file goes where its rows are not all in yet.
  if (!status.ok() && stored_rows_pending_) DropRewrite();
  stored_rows_pending_ = false;
  return status;
}

// One statement that writes every row of `rows` as they come.
Status SqliteBackend::UpsertRows(RowFeed& rows, std::span<const std::size_t> replaced, bool in_stored_order) {
  Status status;
  if (!feed_module_registered_) {
    if (int rc = RegisterFeedModule(); rc != SQLITE_OK) return Failure(rc);
    feed_module_registered_ = true;
  }
  // Rows in another order go into a new file sorted by the key first, their
  // own order kept among equal keys (the feed's row number): SQLite sorts
  // them by the bytes of the hidden key in far less time than it takes to
  // put them in among rows at random places of the table.
  const bool sorted = !in_stored_order && rewrite_ != Rewrite::kNone;
  if (upsert_all_ == nullptr || upsert_all_sorted_ != sorted ||
      upsert_all_replaced_ != std::vector<std::size_t>(replaced.begin(), replaced.end())) {
    sqlite3_finalize(upsert_all_);
    upsert_all_ = nullptr;
    if (Status marker = RegisterUpdateMarker(); !marker.ok()) return marker;
    const std::string key = ColumnList(codec_.stored_key_fields());
    // "WHERE true" keeps the parser from reading ON CONFLICT as a join's ON.
    upsert_all_ = Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + AllColumns() + ") SELECT " + AllColumns() +
                              " FROM ampgen_rows WHERE true" + (sorted ? " ORDER BY ampgen_order, rowid" : "") +
                              " ON CONFLICT (" + key + ") DO UPDATE SET " + UpdateAssignments(replaced),
                          status);
    if (!status.ok()) return status;
    upsert_all_replaced_.assign(replaced.begin(), replaced.end());
    upsert_all_sorted_ = sorted;
  }
  // Rows in the stored key's order meet the pages one after the other; in
  // any other order a whole file's worth of pages is worth keeping at hand.
  if (!in_stored_order) Exec("PRAGMA cache_size = -65536").Ignore();
  // The table's CHECKs cannot fail for these rows: every value comes out of
  // a record buffer through the codec, and a fixed-width field holds no
  // longer text and no larger number than its column admits; a stored row
  // that a rewrite copies is as its file holds it. Evaluating them is a
  // fifth of the statement's work, so this statement alone goes without
  // them; NOT NULL and the column types still hold, and every other writer,
  // this store's other operations included, keeps them. (The pragma expires
  // the connection's statements, which SQLite then prepares again.)
  Exec("PRAGMA ignore_check_constraints = ON").Ignore();
  feed_ = &rows;
  feed_rows_ = 0;
  const int rc = sqlite3_step(upsert_all_);
  if (rc != SQLITE_DONE) status = Failure(rc);
  sqlite3_reset(upsert_all_);
  feed_ = nullptr;
  Exec("PRAGMA ignore_check_constraints = OFF").Ignore();
  if (!in_stored_order) Exec("PRAGMA cache_size = " + std::to_string(kDefaultCacheSize)).Ignore();
  return status;
}

int SqliteBackend::RegisterFeedModule() {
  static const sqlite3_module kModule = [] {
    sqlite3_module m{};
    m.iVersion = 1;
    // Only xConnect: an eponymous table, there without CREATE VIRTUAL TABLE.
    m.xConnect = [](sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) -> int {
      auto* backend = static_cast<SqliteBackend*>(aux);
      std::string schema = "CREATE TABLE x(";
      for (std::size_t i = 0; i < backend->layout_.fields.size(); ++i)
        schema += (i == 0 ? "" : ", ") + Quoted(backend->layout_.fields[i].name);
      schema += ", ampgen_order HIDDEN)";
      if (int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK) return rc;
      // Read by this store's own statement only, never from a file's schema.
      if (int rc = sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY); rc != SQLITE_OK) return rc;
      auto* table = new FeedTable;
      table->backend = backend;
      *out = &table->base;
      return SQLITE_OK;
    };
    m.xBestIndex = [](sqlite3_vtab*, sqlite3_index_info* info) -> int {
      info->estimatedCost = 1e6;
      info->estimatedRows = 1000000;
      return SQLITE_OK;
    };
    m.xDisconnect = [](sqlite3_vtab* table) -> int {
      delete reinterpret_cast<FeedTable*>(table);
      return SQLITE_OK;
    };
    m.xOpen = [](sqlite3_vtab*, sqlite3_vtab_cursor** out) -> int {
      *out = &(new FeedCursor)->base;
      return SQLITE_OK;
    };
    m.xClose = [](sqlite3_vtab_cursor* cursor) -> int {
      delete reinterpret_cast<FeedCursor*>(cursor);
      return SQLITE_OK;
    };
    m.xFilter = [](sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) -> int {
      auto* cursor = reinterpret_cast<FeedCursor*>(c);
      auto* backend = reinterpret_cast<FeedTable*>(c->pVtab)->backend;
      cursor->at_end = backend->feed_ == nullptr || !backend->feed_->Next();
      if (!cursor->at_end) {
        ++backend->feed_rows_;
        cursor->row = backend->feed_->row().data();
      }
      return SQLITE_OK;
    };
    m.xNext = [](sqlite3_vtab_cursor* c) -> int {
      auto* cursor = reinterpret_cast<FeedCursor*>(c);
      auto* backend = reinterpret_cast<FeedTable*>(c->pVtab)->backend;
      cursor->at_end = !backend->feed_->Next();
      if (!cursor->at_end) {
        ++backend->feed_rows_;
        cursor->row = backend->feed_->row().data();
      }
      ++cursor->rowid;
      return SQLITE_OK;
    };
    m.xEof = [](sqlite3_vtab_cursor* c) -> int { return reinterpret_cast<FeedCursor*>(c)->at_end ? 1 : 0; };
    m.xColumn = [](sqlite3_vtab_cursor* c, sqlite3_context* context, int column) -> int {
      auto* cursor = reinterpret_cast<FeedCursor*>(c);
      const RecordCodec& codec = reinterpret_cast<FeedTable*>(c->pVtab)->backend->codec_;
      if (static_cast<std::size_t>(column) == codec.field_count()) {
        // Kept until the next row, by when the statement has taken it.
        MakeOrderKey(codec, cursor->row, cursor->order);
        sqlite3_result_blob(context, cursor->order.data(), static_cast<int>(cursor->order.size()), SQLITE_STATIC);
        return SQLITE_OK;
      }
      const ColumnValue& v = cursor->row[column];
      switch (v.type) {
        // The text stays where it is until the next row, by which time the
        // statement has written this one.
        case ColumnValue::Type::kText:
          sqlite3_result_text(context, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
          break;
        case ColumnValue::Type::kInteger: sqlite3_result_int64(context, v.integer); break;
        case ColumnValue::Type::kReal: sqlite3_result_double(context, v.real); break;
      }
      return SQLITE_OK;
    };
    m.xRowid = [](sqlite3_vtab_cursor* c, sqlite3_int64* rowid) -> int {
      *rowid = reinterpret_cast<FeedCursor*>(c)->rowid;
      return SQLITE_OK;
    };
    return m;
  }();
  return sqlite3_create_module_v2(db_, "ampgen_rows", &kModule, this, nullptr);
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
