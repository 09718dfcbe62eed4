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

  struct Form {
    const char* what;
    std::string place;
  };
  // Every form of a password in a place's name. The role is the server's
  // own, so that a password passed over would let the name through.
  std::vector<Form> Forms() const {
    const std::string user = "ampgen";
    return {
        {"user and password", Place("postgresql://", user + ":" + secret + "@")},
        {"an empty password", Place("postgresql://", user + ":@")},
        {"a long password", Place("postgresql://", user + ":" + secret + std::string(40, 'x') + "@")},
        {"an escaped colon", Place("postgresql://", user + "%3A" + secret + "@")},
        {"an escaped colon in lower case", Place("postgresql://", user + "%3a" + secret + "@")},
        {"a second @", Place("postgresql://", user + "@" + secret + "@")},
        {"an escaped @", Place("postgresql://", user + "%40" + secret + "@")},
        {"postgres://", Place("postgres://", user + ":" + secret + "@")},
        {"POSTGRES:// and an escaped colon", Place("POSTGRES://", user + "%3A" + secret + "@")},
        {"a password setting", Place("postgresql://", "", "?password=" + secret)},
        {"an escaped password setting", Place("postgresql://", "", "?sslmode=disable&pass%77ord=" + secret)},
        {"a setting not admitted", Place("postgresql://", "", "?Passfile=" + secret)},
    };
  }

  struct Command {
    const char* what;
    std::vector<std::string> args;
    bool shown_whole = true;  // the refusal shows the whole name, "***" in it
  };
  // Every command, with a name of the place where it takes one.
  std::vector<Command> Commands(const std::string& p) const {
    const std::string local = dir.file("amn01002.dat");
    return {
        {"export", {"export", p + "amn01002.dat"}},
        {"report", {"report", p + "AMP.dat"}},
        {"copy from", {"copy", p + "amn01002.dat", dir.file("copy.dat")}},
        {"copy to", {"copy", local, p + "copied.dat"}},
        {"import", {"import", "current", dir.file("amn.csv"), p + "imported.dat"}},
        {"consolidate --data", {"consolidate", "--data", p, "--keep", local}},
        {"consolidate, an input", {"consolidate", "--data", dir.path().string(), "--keep", p + "amn01002.dat"}},
        {"sample", {"sample", "--data", p}},
        {"a usage error", {"export", p + "a.dat", p + "b.dat"}},
        {"a name too long", {"consolidate", "--data", dir.path().string(), p + std::string(250, 'x') + ".dat"}, false},
    };
  }

  testsupport::TempDir dir, scratch;
  testsupport::ServerPlace place;
  // Unlike anything else the run writes.
  const std::string secret = "S3cret" + std::to_string(::getpid()) + "Pw";
};

TEST_F(NamesWithAPassword, AreRefusedByEveryCommandAndThePasswordShowsNowhere) {
  const auto forms = Forms();
  int tried = 0, held = 0;
  for (const auto& form : forms) {
    for (const auto& command : Commands(form.place)) {
      // In a directory of its own: a name taken for a path makes nothing elsewhere.
      const auto r = Ampgen(command.args, scratch.path().string());
      const bool refused = r.exit_code == 1 || r.exit_code == 2;
      const bool hidden = (r.out + r.err).find(secret) == std::string::npos;
      const bool masked = !command.shown_whole || r.err.find("***") != std::string::npos;
      EXPECT_TRUE(refused && hidden && masked) << form.what << ", " << command.what << ": exit " << r.exit_code << "\n"
                                               << r.out << r.err;
      ++tried;
      held += refused && hidden && masked ? 1 : 0;
    }
  }
  // The progress on a terminal shows the file in hand.
  const auto terminal = ampgen::cli::testing::RunInTerminal(
      {AMPGEN_PROGRAM, "consolidate", "--data", dir.path().string(), "--keep", forms[0].place + "amn01002.dat"});
  EXPECT_EQ(std::string::npos, terminal.output.find(secret)) << terminal.output;
  ++tried;
  held += terminal.output.find(secret) == std::string::npos ? 1 : 0;
  if (const std::string log = testsupport::TestServerLog(); !log.empty()) {
    const bool clean = ReadWhole(log).find(secret) == std::string::npos;
    EXPECT_TRUE(clean) << "the server's log " << log << " shows the password";
    ++tried;
    held += clean ? 1 : 0;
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
  EXPECT_NE(std::string::npos, failed.err.find("cannot connect")) << failed.err;
  for (const auto* r : {&read, &failed}) EXPECT_EQ(std::string::npos, (r->out + r->err).find(secret));
}

}  // namespace
}  // namespace faults
