/*
 * Gives tests a PostgreSQL server to work on and cleans up after them. The server comes from
 * AMPGEN_TEST_PG or else from a state file of name=value lines; in the second case PGHOST, PGPORT
 * and PGUSER are set, because the URL then names only the database. A ServerPlace reserves a
 * schema name there and drops that schema when destroyed. SQL runs on a connection opened for the
 * call, or on the one a ServerSession keeps, so that transactions and settings can span several
 * Run calls.
 */
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace testsupport {
namespace {

// Together with the process id this keeps schema names apart between tests running at once: label
// "t" in process 120 gives t120_0, then t120_1.
std::atomic<int> g_places{0};

// A file that cannot be opened gives an empty map, which callers notice by the missing keys. Only
// the first '=' splits, so values may contain more.
std::map<std::string, std::string> ReadState(const std::string& path) {
  std::map<std::string, std::string> state;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return state;
}

PGconn* Connect() {
  const std::string database = TestServerDatabase();
  if (database.empty()) return nullptr;
  PGconn* conn = PQconnectdb(database.substr(0, database.size() - 1).c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "the test server does not answer: " << PQerrorMessage(conn);
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

// Text between the quotes SQL takes it in: `quote` doubled.
std::string Between(char quote, const std::string& text) {
  std::string quoted(1, quote);
  // With a single quote, a'b becomes 'a''b'.
  for (char c : text) quoted += c == quote ? std::string(2, c) : std::string(1, c);
  return quoted + quote;
}
std::string Literal(const std::string& text) { return Between('\'', text); }

}  // namespace

std::string TestServerDatabase() {
  if (const char* given = std::getenv("AMPGEN_TEST_PG"); given != nullptr && *given != '\0') return given;
  const auto state = ReadState(AMPGEN_TEST_SERVER_STATE);
  if (state.count("dir") == 0 || state.count("port") == 0) {
    ADD_FAILURE() << "no test server: " << AMPGEN_TEST_SERVER_STATE
                  << " is missing (CTest starts the server through the test_server_start test; "
                     "scripts/test-server start FILE starts one by hand)";
    return "";
  }
  setenv("PGHOST", state.at("dir").c_str(), 1);
  setenv("PGPORT", state.at("port").c_str(), 1);
  setenv("PGUSER", state.at("user").c_str(), 1);
  return "postgresql:///" + state.at("database") + "/";
}

std::string TestServerLog() {
  if (const char* given = std::getenv("AMPGEN_TEST_PG"); given != nullptr && *given != '\0') return "";
  const auto state = ReadState(AMPGEN_TEST_SERVER_STATE);
  // scripts/test-server keeps it in the server's directory.
  return state.count("dir") == 0 ? "" : state.at("dir") + "/log";
}

ServerPlace::ServerPlace(const std::string& label) {
  schema_ = label + std::to_string(::getpid()) + "_" + std::to_string(g_places++);
  place_ = TestServerDatabase() + schema_ + "/";
}

std::string ServerPlace::table(const std::string& name) const {
  return Between('"', schema_) + "." + Between('"', name);
}

// The rows in ampgen.record_files lie outside the dropped schema, so CASCADE does not reach them
// and they are deleted separately. to_regclass yields NULL for a table that does not exist, which
// skips the delete instead of failing.
ServerPlace::~ServerPlace() {
  const std::string quoted = Between('"', schema_), literal = Literal(schema_);
  RunServerSql("DROP SCHEMA IF EXISTS " + quoted + " CASCADE");
  RunServerSql(
      "DO $$ BEGIN IF to_regclass('ampgen.record_files') IS NOT NULL THEN "
      "DELETE FROM ampgen.record_files WHERE place = " +
      literal + "; END IF; END $$");
}

ServerSession::ServerSession() : conn_(Connect()) {}
ServerSession::~ServerSession() {
  if (conn_ != nullptr) PQfinish(conn_);
}

bool ServerSession::Run(const std::string& sql) {
  if (conn_ == nullptr) return false;
  PGresult* r = PQexec(conn_, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) ADD_FAILURE() << "SQL on the test server failed: " << PQerrorMessage(conn_) << sql;
  PQclear(r);
  return ok;
}

bool RunServerSql(const std::string& sql) {
  PGconn* conn = Connect();
  if (conn == nullptr) return false;
  bool ok = false;
  // Tests in other processes grant and revoke rights on the same schema at
  // the same moment; the server then refuses one of two updates of its
  // catalog row ("tuple concurrently updated"), which a retry gets past.
  for (int attempt = 0; attempt < 10; ++attempt) {
    PGresult* r = PQexec(conn, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (ok || std::string(PQerrorMessage(conn)).find("tuple concurrently updated") == std::string::npos) break;
    // The waits grow from 20 to 200 ms, 1.1 s over ten attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
  }
  if (!ok) ADD_FAILURE() << "SQL on the test server failed: " << PQerrorMessage(conn) << sql;
  PQfinish(conn);
  return ok;
}

std::string ServerSqlError(const std::string& sql) {
  PGconn* conn = Connect();
  if (conn == nullptr) return "no connection";
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  std::string error = ok ? "" : PQerrorMessage(conn);
  if (!ok && error.empty()) error = "failed";
  PQclear(r);
  PQfinish(conn);
  return error;
}

// Validates each CHECK constraint still marked NOT VALID, which makes the server scan the existing
// rows; one violating row raises an error and so a false result. With no such constraint left the
// loop does nothing and the result is true.
bool KeepsEveryRule(const std::string& table) {
  return RunServerSql(
      "DO $$DECLARE c record; BEGIN FOR c IN SELECT conname FROM pg_constraint WHERE conrelid = " + Literal(table) +
      "::regclass AND contype = 'c' AND NOT convalidated LOOP EXECUTE format('ALTER TABLE %s "
      "VALIDATE CONSTRAINT %I', " +
      Literal(table) + "::regclass, c.conname); END LOOP; END$$");
}

}  // namespace testsupport
