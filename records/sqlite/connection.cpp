// Opening a record file on SQLite: the connection, with every setting a
// file from anywhere asks for, and what the open checks and sets up.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/text/phrase.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {

namespace {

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

}  // namespace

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

}  // namespace records::sqlite
