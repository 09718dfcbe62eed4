// The PostgreSQL server of the test run. CTest starts one for the tests
// that need it (scripts/test-server); AMPGEN_TEST_PG, when set, names
// another one instead, as a place: postgresql://HOST[:PORT]/DATABASE/.
#pragma once

#include <string>

struct pg_conn;

namespace testsupport {

// The test server's database as a place prefix, "postgresql://.../DATABASE/",
// with PGHOST, PGPORT and PGUSER set for it, so that the name stays short and
// programs the test runs find it too. Fails the test when there is none.
std::string TestServerDatabase();

// The log file of the test run's own server; empty when AMPGEN_TEST_PG
// names another one, whose log the tests cannot read.
std::string TestServerLog();

// A place of its own for one test on the test server, with its trailing "/":
// a fresh schema name, dropped with everything in it at the end.
class ServerPlace {
 public:
  explicit ServerPlace(const std::string& label = "t");
  ~ServerPlace();
  ServerPlace(const ServerPlace&) = delete;
  ServerPlace& operator=(const ServerPlace&) = delete;

  const std::string& with_slash() const { return place_; }
  std::string file(const std::string& name) const { return place_ + name; }
  const std::string& schema() const { return schema_; }
  // The table of a file of the place, quoted for SQL typed by hand.
  std::string table(const std::string& name) const;

 private:
  std::string place_;
  std::string schema_;
};

// Runs SQL on the test server's database (for checks and cleanup); false on failure.
bool RunServerSql(const std::string& sql);

// Runs SQL on the test server's database: the server's message when it
// fails, empty when it does not.
std::string ServerSqlError(const std::string& sql);

// Whether every rule of that table (schema-qualified, quoted) holds for
// each of its rows: the server checks the rows of each rule it took
// without checking them (NOT VALID). Fails the test when one does not.
bool KeepsEveryRule(const std::string& table);

// A connection of its own to the test server's database, kept open, for a
// test that holds a transaction while the code under test runs.
class ServerSession {
 public:
  ServerSession();
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;
  bool Run(const std::string& sql);

 private:
  pg_conn* conn_;
};

}  // namespace testsupport
