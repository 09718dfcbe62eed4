// What a reader of a SQLite file meets from other programs: a file a crash
// left inside a transaction, one being made at this moment, and a name that
// another program pointed at another file meanwhile.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {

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

}  // namespace records::sqlite
