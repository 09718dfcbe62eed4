// What a reader of a SQLite file meets from other programs: a file a crash
// left inside a transaction, one being made at this moment, and a name that
// another program pointed at another file meanwhile.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "platform/files/file_system.h"
#include "platform/text/phrase.h"
#include "records/sqlite/backend_class.h"
#include "records/sqlite/companion_vfs.h"
#include "records/store_errors.h"

namespace records::sqlite {
namespace {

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
  auto& files = platform::files::Files();
  char header[20] = {};
  int fd = -1;
  std::size_t got = 0;
  const bool read = files.Open(name, {.follow_link = true}, fd) == 0 &&
                    files.Read(fd, header, sizeof header, 0, got) == 0 && got == sizeof header;
  if (fd >= 0) files.Close(fd);
  // The file format's read and write versions, 2 in write-ahead-log mode.
  if (!read || header[18] != 2 || header[19] != 2) return false;
  platform::files::FileStatus st;
  const bool no_shared_memory = files.Status(name + "-shm", false, st) == ENOENT;
  return no_shared_memory && files.Access(DirectoryOf(name), W_OK) != 0;
}

}  // namespace

// Whether this connection has open the plain file that `name` itself names
// (and `made`, when given). SQLite follows a link in the name by itself, so
// a link or another file put there after the checks would lead it elsewhere.
bool SqliteBackend::HasOpen(const std::string& name, std::optional<FileIdentity> made) {
  const char* opened = sqlite3_db_filename(db_, "main");
  platform::files::FileStatus st;
  if (opened == nullptr || platform::files::Files().Status(opened, true, st) != 0 || NameMoved()) return false;
  const auto named = PlainFileAt(name);
  return named == FileIdentity{st.device, st.inode} && (!made || named == made);
}

int SqliteBackend::FirstRead() {
  std::int64_t entries = 0;
  const int rc = CountSchemaEntries(entries);
  return rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// A file that another program is making at this moment holds no table until
// that program commits: a reader waits for that as for any other lock. The
// maker creates the file an instant before it takes its lock, so an empty
// file is given that instant too. A file that stays empty is read as it is.
void SqliteBackend::WaitWhileBeingMade() {
  constexpr auto kCreationInstant = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::int64_t entries = 0;
    if (CountSchemaEntries(entries) != SQLITE_ROW || entries != 0) return;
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
  platform::files::FileStatus st;
  if (platform::files::Files().Status(name_, true, st) != 0 || st.device != device_ || st.inode != inode_)
    return Status::Error(std::string(errors::kReplaced));
  return Status::Ok();
}

// Connects to the file of that name. A file that a program left inside a
// transaction when it died is repaired first: a writer undoes it, once, and
// the file is read as it was at its last commit. `replaced` says that the
// name came to name another file meanwhile, to be opened again.
Status SqliteBackend::ConnectRepaired(const std::string& name, int flags, bool& replaced) {
  replaced = false;
  Status status = Connect(name, flags);
  const int first = status.ok() && !writable_ ? FirstRead() : SQLITE_OK;
  if (first == SQLITE_OK) return status;
  if (NameMoved()) {
    replaced = true;
    return Status::Ok();
  }
  if (!IsHalfWritten(first)) {
    // A lock that outlasted the wait, or no database at all: said once,
    // rather than waited for again by the schema check.
    status =
        IsWalWithoutSharedMemory(name) ? Status::Error(std::string(errors::kWalWithoutSharedMemory)) : Failure(first);
    Close();
    return status;
  }
  // A program died inside a transaction: a writer undoes it, once, and the
  // file is read as it was at its last commit.
  Close();
  status = Connect(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  const int repaired = status.ok() ? FirstRead() : SQLITE_CANTOPEN;
  Close();
  const std::optional<Status> refused = TakeRefusedCompanion();
  if (repaired != SQLITE_OK) {
    // Its journal was refused (planted there), or it could not be opened, or
    // SQLite could not undo the change.
    const std::string why = refused ? refused->reason() : !status.ok() ? status.reason() : DescribeSqlite(repaired);
    return Status::Error(errors::HalfWritten(why, platform::files::Files().Access(name, W_OK) == 0));
  }
  return Connect(name, flags);
}

// A file open for reading: one that another program is making is waited
// for, and what the connection reads it reads in one transaction.
// `replaced` as for ConnectRepaired.
Status SqliteBackend::HoldForReading(bool& replaced) {
  WaitWhileBeingMade();
  // What a program stopped right after creating the file leaves: no table,
  // no record, nothing to read; a writer makes it a record file again.
  if (PageCount() == 0) {
    Close();
    return Status::Failure(Status::Kind::kNotPlainFile,
                           ES_("está vacío: lo creó un programa que se detuvo antes de darle sus tablas"));
  }
  // Everything this connection reads, it reads in one transaction, taken
  // on the file the name names while it holds it: the file emptied (a new
  // one put under the name) can then not be read half old, half new
  // through the new one's journal or log, which SQLite finds by name.
  Status status = Exec("BEGIN");
  const int held = status.ok() ? FirstRead() : SQLITE_OK;
  if (NameMoved() || IsHalfWritten(held)) {
    replaced = true;
    return Status::Ok();
  }
  if (status.ok() && held != SQLITE_OK) status = Failure(held);
  if (!status.ok()) Close();
  return status;
}

}  // namespace records::sqlite
