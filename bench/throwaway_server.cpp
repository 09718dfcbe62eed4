/*
 * Starts a PostgreSQL server through a script, reads the key=value lines of the state file, and
 * exports the connection settings to the environment, which psql and other child processes
 * inherit. The destructor runs the script's stop command whether or not the start succeeded.
 */
#include "bench/throwaway_server.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/support/run_command.h"

namespace bench {

ThrowawayServer::ThrowawayServer(std::string state) : state_(std::move(state)) {
  ::setenv("AMPGEN_TEST_SERVER_DURABLE", "1", 1);
  const auto started = testsupport::RunCommand({AMPGEN_SOURCE_DIR "/scripts/test-server", "start", state_});
  ok_ = started.exit_code == 0;
  std::ifstream in(state_);
  std::map<std::string, std::string> v;
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  ok_ = ok_ && !v["dir"].empty();
  ::setenv("PGHOST", v["dir"].c_str(), 1);
  ::setenv("PGPORT", v["port"].c_str(), 1);
  ::setenv("PGUSER", v["user"].c_str(), 1);
  database_name_ = v["database"];
  // No host is named here, so libpq takes it from PGHOST.
  database_ = "postgresql:///" + database_name_ + "/";
}

ThrowawayServer::~ThrowawayServer() {
  testsupport::RunCommand({AMPGEN_SOURCE_DIR "/scripts/test-server", "stop", state_});
}

std::string Psql(const ThrowawayServer& server, const std::string& sql, bool& ok) {
  // -X keeps a user's psqlrc from changing the output.
  const auto r = testsupport::RunCommand(
      {"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", server.database_name(), "-c", sql});
  ok = r.exit_code == 0;
  return ok ? r.out : "";
}

}  // namespace bench
