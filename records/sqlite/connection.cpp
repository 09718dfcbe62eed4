// Opening a record file on SQLite: the connection, with every setting a
// file from anywhere asks for, and what the open checks and sets up.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/files/file_system.h"
#include "platform/text/phrase.h"
#include "records/sqlite/backend_class.h"
#include "records/sqlite/companion_vfs.h"
#include "records/store_errors.h"

namespace records::sqlite {

namespace {

// The name as SQLite is given it: a path, never a URI. SQLite takes a name
// that starts with "file:" for a URI, and ":memory:" for no file at all; with
// a directory in front every name is the file it names.
std::string SqlitePath(const std::string& name) { return name.front() == '/' ? name : "./" + name; }

}  // namespace

Status SqliteBackend::Open(const std::string& name, Access access) {
  if (access == Access::kLayoutDefault && !layout_.created_when_absent) access = Access::kReadOnly;
  const bool writes = access != Access::kReadOnly;

  // A file to be written is looked at itself, and refused when it is a link;
  // a file only read is read wherever its name leads.
  auto& files = platform::files::Files();
  platform::files::FileStatus st;
  const int looked = files.Status(name, !writes, st);
  const bool exists = looked == 0;
  if (!exists && looked != ENOENT) return errors::ErrnoFailure(looked);
  const std::string directory = DirectoryOf(name);
  if (exists) {
    if (S_ISLNK(st.mode)) return Status::Error(std::string(errors::kSymbolicLink));
    if (S_ISDIR(st.mode)) return Status::Failure(Status::Kind::kNotPlainFile, std::string(errors::kIsDirectory));
    if (!S_ISREG(st.mode)) return Status::Failure(Status::Kind::kNotPlainFile, std::string(errors::kNotRegularFile));
    if (access == Access::kCreateNew) return errors::AlreadyExists();
    if (const int error = files.Access(name, writes ? R_OK | W_OK : R_OK); error != 0)
      return errors::ErrnoFailure(error);
    // SQLite makes the file's journal, or its log, beside it.
    if (const int error = writes ? files.Access(directory, W_OK) : 0; error != 0)
      return errors::ErrnoFailure(error, errors::DirectoryNotWritable(error));
  } else if (!writes) {
    return errors::Absent();
  } else {
    platform::files::FileStatus dir;
    if (files.Status(directory, true, dir) != 0 || !S_ISDIR(dir.mode))
      return Status::Error(std::string(errors::kNoDirectory));
    if (const int error = files.Access(directory, W_OK); error != 0)
      return errors::ErrnoFailure(error, errors::CannotCreateInDirectory(error));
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
  bool replaced = false;
  Status status = ConnectRepaired(name, flags, replaced);
  if (status.ok() && !replaced && !writable_) status = HoldForReading(replaced);
  // Opened an instant before the file was emptied, this connection may
  // have met the new file's journal or log beside the old file: the name is
  // opened again.
  if (replaced) {
    Close();
    // Emptied again and again while this opened it: said so in the end.
    if (attempt >= 20) return Status::Error(std::string(errors::kReplaced));
    return OpenConnection(name, access, attempt + 1);
  }
  if (!status.ok()) return status;
  platform::files::FileStatus st;
  name_ = name;
  access_ = access;
  device_ = platform::files::Files().Status(name, true, st) == 0 ? st.device : 0;
  inode_ = st.inode;
  status = SetUpOpenFile();
  if (!status.ok()) {
    Close();
    return status;
  }
  find_.assign(layout_.keys.size(), nullptr);
  scan_by_key_.assign(layout_.keys.size(), nullptr);
  scan_all_by_key_.assign(layout_.keys.size(), nullptr);
  return Status::Ok();
}

// A file open for writing gets its schema when it has none; every file's
// schema is checked; a writer's connection writes as the file's kind asks.
Status SqliteBackend::SetUpOpenFile() {
  Status status = writable_ ? CreateSchemaIfEmpty() : Status::Ok();
  if (status.ok()) status = CheckSchema();
  if (status.ok() && writable_) {
    // The comparison file is written while others may read it: a write-ahead
    // log lets them, and keeps the file whole if the program dies.
    if (layout_.created_when_absent) status = Exec("PRAGMA journal_mode = WAL");
    if (status.ok()) status = Exec("PRAGMA synchronous = FULL");
    if (status.ok()) status = Exec("PRAGMA cache_size = " + std::to_string(kDefaultCacheSize));
  }
  return status;
}

Status SqliteBackend::Connect(const std::string& name, int flags) {
  // The companions there now are said at once; the ones SQLite opens later
  // are checked as it opens them.
  if (Status usable = CheckCompanions(name); !usable.ok()) return usable;
  const char* vfs = CompanionCheckingVfs();
  if (vfs == nullptr) return Status::Failure(KindOfSqlite(SQLITE_CANTOPEN), DescribeSqlite(SQLITE_CANTOPEN));
  ForgetRefusedCompanion();  // of another file
  const int rc = sqlite3_open_v2(SqlitePath(name).c_str(), &db_, flags, vfs);
  if (rc != SQLITE_OK) {
    Status failure = Status::Failure(KindOfSqlite(rc), DescribeSqlite(rc));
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
