// The rows of a merge copied into a comparison file that another program
// writes to in the instant between the end of the merge's own transaction
// and the copy: what that program committed stays, and the merge is told
// so. The instant is reached through a VFS of the test's own, over the
// default one, that lets another connection commit a row right when the
// merge's transaction on the file lets go of its write lock.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "records/keyed_record_store.h"
#include "records/record_file.h"
#include "records/store_errors.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"

namespace records {
namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs test_vfs;
sqlite3_io_methods test_methods;
const sqlite3_io_methods* real_methods = nullptr;
ino_t watched_inode = 0;  // the file whose opens are watched, whatever name opens it
std::set<sqlite3_file*> watched;
std::function<void()> at_write_unlock;  // run once, then cleared

// The comparison file is written in write-ahead-log mode, where the lock
// that keeps other writers away is the log's write lock, the first lock of
// its shared memory: let go when a transaction that wrote, or could have,
// ends (SQLite's wal.c, WAL_WRITE_LOCK).
constexpr int kWalWriteLock = 0;

int TestShmLock(sqlite3_file* file, int offset, int n, int flags) {
  const int rc = real_methods->xShmLock(file, offset, n, flags);
  const bool write_lock_let_go =
      offset == kWalWriteLock && (flags & SQLITE_SHM_UNLOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0;
  if (rc == SQLITE_OK && write_lock_let_go && watched.count(file) > 0 && at_write_unlock) {
    const auto run = std::move(at_write_unlock);
    at_write_unlock = nullptr;
    run();
  }
  return rc;
}

int TestClose(sqlite3_file* file) {
  watched.erase(file);
  return real_methods->xClose(file);
}

// Watches the opens of the watched file as a main database.
int TestOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, file, flags, out_flags);
  if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
  if (real_methods == nullptr) {
    real_methods = file->pMethods;
    test_methods = *real_methods;
    test_methods.xShmLock = TestShmLock;
    test_methods.xClose = TestClose;
  }
  if (file->pMethods != real_methods) return rc;
  file->pMethods = &test_methods;
  struct stat st {};
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr && ::stat(name, &st) == 0 && st.st_ino == watched_inode)
    watched.insert(file);
  return rc;
}

class TestVfs {
 public:
  TestVfs() {
    real_vfs = sqlite3_vfs_find(nullptr);
    test_vfs = *real_vfs;
    test_vfs.zName = "copy-in-test";
    test_vfs.xOpen = TestOpen;
    sqlite3_vfs_register(&test_vfs, /*makeDflt=*/1);
  }
  ~TestVfs() { sqlite3_vfs_unregister(&test_vfs); }
};

AMP Row(std::string_view docto) {
  AMP r = testsupport::ClearedWithKey<AMP>("200403", docto);
  r.APELL_NOMB = docto;
  return r;
}

std::string Documents(const std::string& path) {
  std::string shown;
  for (const AMP& r : testsupport::ReadRecords<AMP>(path, AMP_LLAVE))
    shown += std::string(r.DOCTO_IDENT.trimmed()) + " ";
  return shown;
}

// Through the real VFS, on a connection of its own: another program's row.
void CommitAnotherProgramsRow(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, real_vfs->zName));
  char* error = nullptr;
  EXPECT_EQ(SQLITE_OK,
            sqlite3_exec(db, "INSERT INTO AMP (ANO, MES, DOCTO_IDENT, APELL_NOMB) VALUES ('2004', '03', '9', '9')",
                         nullptr, nullptr, &error))
      << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The empty file has a second name, so the merge's new file cannot take
// its place: its pages are copied into it.
TEST(CopyIn, WhatAnotherProgramCommittedJustBeforeTheCopyIsKept) {
  const TestVfs vfs;
  testsupport::TempDir dir;
  const std::string path = dir.file("AMP.dat");
  testsupport::WriteRecords<AMP>(path, {});
  ASSERT_EQ(0, ::link(path.c_str(), dir.file("other").c_str()));
  struct stat st {};
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  watched_inode = st.st_ino;
  FileNameVariable name{};
  name.Assign(path);
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  ASSERT_TRUE(amp.Begin().ok());
  long long added = 0, updated = 0;
  const std::vector<AMP> rows = {Row("1"), Row("2")};
  std::size_t next = 0;
  constexpr std::string_view kReplaced[] = {"APELL_NOMB"};
  ASSERT_TRUE(amp.store()
                  .Merge(
                      kReplaced,
                      [&](MergeSink& sink) {
                        if (next == rows.size()) return false;
                        amp.buffer() = rows[next++];
                        return sink.Take(added, updated).ok();
                      },
                      true, static_cast<std::int64_t>(rows.size()))
                  .ok());
  bool committed = false;
  // From the end of the merge's own write transaction, the one of the lock
  // that kept other writers away.
  at_write_unlock = [&] {
    CommitAnotherProgramsRow(path);
    committed = true;
  };
  const Status status = amp.Commit();
  amp.Close();
  at_write_unlock = nullptr;
  ASSERT_TRUE(committed) << "the file's write lock was never let go";
  EXPECT_FALSE(status.ok());
  EXPECT_NE(std::string::npos, status.reason().find(errors::kWrittenMeanwhile)) << status.reason();
  EXPECT_EQ("9 ", Documents(path)) << "the other program's row is lost, or the merge's came in over it";
}

}  // namespace
}  // namespace records
