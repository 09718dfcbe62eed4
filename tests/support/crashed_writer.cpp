#include "tests/support/crashed_writer.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace testsupport {

bool DieInsideATransaction(const std::string& file, const std::string& table) {
  const pid_t child = ::fork();
  if (child == -1) return false;
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // A page cache of one page makes the change spill into the file.
    sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1; BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, ("DELETE FROM \"" + table + "\"").c_str(), nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int wstatus = 0;
  if (::waitpid(child, &wstatus, 0) != child) return false;
  return std::filesystem::exists(file + "-journal");
}

}  // namespace testsupport
