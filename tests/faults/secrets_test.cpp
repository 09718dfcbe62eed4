// Names with a password, in every form a name can carry one, given to every
// command: each is refused, and the password shows in nothing the program
// writes nor in the test server's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tools/ampgen/terminal_session.h"

namespace faults {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NamesWithAPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", dir.path().string(), "--employees", "3"}).exit_code);
    ASSERT_EQ(0, Ampgen({"export", dir.file("amn01002.dat"), "-o", dir.file("amn.csv")}).exit_code);
    ASSERT_EQ(0, Ampgen({"copy", dir.file("amn01002.dat"), place.file("amn01002.dat")}).exit_code);
  }

  // The test server's database with `userinfo` ("USER:PASSWORD@") after the
  // scheme `scheme`, and `settings` after the database, then the place.
  std::string Place(const std::string& scheme, const std::string& userinfo, const std::string& settings = "") const {
    const std::string database = testsupport::TestServerDatabase();  // postgresql://HOST/DATABASE/
    const std::string rest = database.substr(std::string("postgresql://").size());
    return scheme + userinfo + rest.substr(0, rest.size() - 1) + settings + "/" + place.schema() + "/";
  }

  testsupport::TempDir dir, scratch;
  testsupport::ServerPlace place;
  // Unlike anything else the run writes.
  const std::string secret = "S3cret" + std::to_string(::getpid()) + "Pw";
};

TEST_F(NamesWithAPassword, AreRefusedByEveryCommandAndThePasswordShowsNowhere) {
  // The role is the server's own, so that a password passed over would let
  // the name through to the server.
  const std::string user = "ampgen";
  struct Form {
    const char* what;
    std::string place;
  };
  const Form forms[] = {
      {"user and password", Place("postgresql://", user + ":" + secret + "@")},
      {"an empty password", Place("postgresql://", user + ":@")},
      {"an escaped colon", Place("postgresql://", user + "%3A" + secret + "@")},
      {"an escaped colon in lower case", Place("postgresql://", user + "%3a" + secret + "@")},
      {"a second @", Place("postgresql://", user + "@" + secret + "@")},
      {"postgres://", Place("postgres://", user + ":" + secret + "@")},
      {"POSTGRES:// and an escaped colon", Place("POSTGRES://", user + "%3A" + secret + "@")},
      {"a password setting", Place("postgresql://", "", "?password=" + secret)},
      {"an escaped password setting", Place("postgresql://", "", "?sslmode=disable&pass%77ord=" + secret)},
      {"a setting not admitted", Place("postgresql://", "", "?Passfile=" + secret)},
  };
  const std::string csv = dir.file("amn.csv"), local = dir.file("amn01002.dat");
  struct Command {
    const char* what;
    std::vector<std::string> (*args)(const std::string& place, const std::string& csv, const std::string& local);
  };
  const Command commands[] = {
      {"export", [](const std::string& p, const std::string&, const std::string&) {
         return std::vector<std::string>{"export", p + "amn01002.dat"};
       }},
      {"report", [](const std::string& p, const std::string&, const std::string&) {
         return std::vector<std::string>{"report", p + "AMP.dat"};
       }},
      {"copy from", [](const std::string& p, const std::string&, const std::string& l) {
         return std::vector<std::string>{"copy", p + "amn01002.dat", l + ".copy"};
       }},
      {"copy to", [](const std::string& p, const std::string&, const std::string& l) {
         return std::vector<std::string>{"copy", l, p + "copied.dat"};
       }},
      {"import", [](const std::string& p, const std::string& c, const std::string&) {
         return std::vector<std::string>{"import", "current", c, p + "imported.dat"};
       }},
      {"consolidate --data", [](const std::string& p, const std::string&, const std::string& l) {
         return std::vector<std::string>{"consolidate", "--data", p, "--keep", l};
       }},
      {"consolidate, an input", [](const std::string& p, const std::string&, const std::string& l) {
         return std::vector<std::string>{"consolidate", "--data", l.substr(0, l.rfind('/')), "--keep",
                                         p + "amn01002.dat"};
       }},
      {"sample", [](const std::string& p, const std::string&, const std::string&) {
         return std::vector<std::string>{"sample", "--data", p};
       }},
      {"a usage error", [](const std::string& p, const std::string&, const std::string&) {
         return std::vector<std::string>{"export", p + "a.dat", p + "b.dat"};
       }},
  };
  int tried = 0, held = 0;
  for (const auto& form : forms) {
    for (const auto& command : commands) {
      // In a directory of its own: a name taken for a path makes nothing elsewhere.
      const auto r = Ampgen(command.args(form.place, csv, local), scratch.path().string());
      ++tried;
      const bool refused = r.exit_code == 1 || r.exit_code == 2;
      const bool hidden = (r.out + r.err).find(secret) == std::string::npos;
      const bool masked = r.err.find("***") != std::string::npos;
      EXPECT_TRUE(refused && hidden && masked) << form.what << ", " << command.what << ": exit " << r.exit_code
                                               << "\n" << r.out << r.err;
      held += refused && hidden && masked ? 1 : 0;
    }
  }
  // The progress on a terminal shows the file in hand.
  const auto terminal = ampgen::cli::testing::RunInTerminal(
      {AMPGEN_PROGRAM, "consolidate", "--data", dir.path().string(), "--keep", forms[0].place + "amn01002.dat"});
  ++tried;
  EXPECT_EQ(std::string::npos, terminal.output.find(secret)) << terminal.output;
  held += terminal.output.find(secret) == std::string::npos ? 1 : 0;
  const std::string log = testsupport::TestServerLog();
  if (!log.empty()) {
    ++tried;
    EXPECT_EQ(std::string::npos, ReadWhole(log).find(secret)) << "the server's log " << log << " shows the password";
    held += ReadWhole(log).find(secret) == std::string::npos ? 1 : 0;
  }
  std::printf("Names with a password: %d tried, %d held\n", tried, held);
}

// libpq's own way of taking a password from the environment still works,
// and a failed connection does not show it.
TEST_F(NamesWithAPassword, APasswordInTheEnvironmentIsTakenAndNotShown) {
  const std::vector<std::string> environment{"PGPASSWORD=" + secret};
  const auto read = testsupport::RunCommand({AMPGEN_PROGRAM, "export", place.file("amn01002.dat")}, "", environment);
  EXPECT_EQ(0, read.exit_code) << read.err;
  const std::string database = testsupport::TestServerDatabase();
  const std::string elsewhere = database.substr(0, database.rfind('/', database.size() - 2) + 1) + "nodb" +
                                std::to_string(::getpid()) + "/p/AMP.dat";
  const auto failed = testsupport::RunCommand({AMPGEN_PROGRAM, "export", elsewhere}, "", environment);
  EXPECT_EQ(1, failed.exit_code);
  EXPECT_NE(std::string::npos, failed.err.find("no se puede conectar")) << failed.err;
  for (const auto* r : {&read, &failed}) EXPECT_EQ(std::string::npos, (r->out + r->err).find(secret));
}

}  // namespace
}  // namespace faults
