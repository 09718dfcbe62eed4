// A throw-away PostgreSQL server for a benchmark (scripts/test-server),
// synced as files are: a server without fsync would be measured against
// files that wait for the disk. It is reached through its Unix socket, with
// PGHOST, PGPORT and PGUSER set for the programs the benchmark runs.
#pragma once

#include <string>

namespace bench {

class ThrowawayServer {
 public:
  // Starts it, its state in the file `state`; stops and removes it at the end.
  explicit ThrowawayServer(std::string state);
  ~ThrowawayServer();
  ThrowawayServer(const ThrowawayServer&) = delete;
  ThrowawayServer& operator=(const ThrowawayServer&) = delete;

  bool ok() const { return ok_; }
  // Its database as a place prefix, "postgresql:///DATABASE/".
  const std::string& database() const { return database_; }
  // Its database's name, for psql.
  const std::string& database_name() const { return database_name_; }

 private:
  std::string state_;
  std::string database_, database_name_;
  bool ok_ = false;
};

// Runs SQL on the server's database through psql; what it printed
// (unaligned, tuples only), or nothing and `ok` false when it failed.
std::string Psql(const ThrowawayServer& server, const std::string& sql, bool& ok);

}  // namespace bench
