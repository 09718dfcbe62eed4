/*
 * Leaves a SQLite file as a killed process would: a forked child runs the SQL and exits with its
 * connection still open, while the parent waits so that callers find the leftovers in place.
 */
#include "tests/support/crashed_writer.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace testsupport {

void DieAfterRunning(const std::string& file, const std::string& sql) {
  const pid_t child = ::fork();
  if (child == -1) return;
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // Closing here would roll back an open transaction and delete its journal.
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
}

bool DieInsideATransaction(const std::string& file, const std::string& table) {
  // A page cache of one page makes the change spill into the file.
  DieAfterRunning(file, "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN; DELETE FROM \"" + table + "\"");
  return std::filesystem::exists(file + "-journal");
}

}  // namespace testsupport
