// An office's data directory shared by the clerks of a group: a setgid
// directory of the group that the group may write. Two throw-away clerks of
// a throw-away group take turns at each step of a day, under the umasks
// 002 and 022, and every step works for each; every file stays the group's
// and writable by it. A step that puts a file in another's place keeps that
// file's access list and its second name, or refuses with the reason and
// leaves it as it was. And a user outside the group cannot hold the lock of
// one run at a time, which a killed run left behind.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/terminal_session.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testsupport::CommandResult;
using testsupport::RunCommand;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The throw-away group and users of the suite, made once and removed at the
// end; `missing` says why there are none.
struct Office {
  std::string group, clerk1, clerk2, outsider;
  std::string missing;
};

Office& TheOffice() {
  static Office office;
  return office;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Made(const std::vector<std::string>& argv) { return RunCommand(argv).exit_code == 0; }

// As the user, in a shell with that umask: a shell's command line.
std::vector<std::string> As(const std::string& user, const char* umask, const std::string& line) {
  return {"/usr/bin/setpriv",
          "--reuid=" + user,
          "--regid=" + std::to_string(::getpwnam(user.c_str())->pw_gid),
          "--init-groups",
          "/bin/sh",
          "-c",
          std::string("umask ") + umask + "; " + line};
}

std::string AmpgenLine(const std::vector<std::string>& args) {
  std::string line = "exec " + Quoted(AMPGEN_PROGRAM);
  for (const auto& a : args) line += " " + Quoted(a);
  return line;
}

class SharedDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Office& o = TheOffice();
    if (::geteuid() != 0) {
      o.missing = "needs root, to make two clerks of a group and a user outside it";
      return;
    }
    const std::string tag = std::to_string(::getpid());
    o = {"amg" + tag, "amc1" + tag, "amc2" + tag, "amo" + tag, ""};
    if (!Made({"groupadd", o.group}) || !Made({"useradd", "-M", "-N", "-G", o.group, o.clerk1}) ||
        !Made({"useradd", "-M", "-N", "-G", o.group, o.clerk2}) || !Made({"useradd", "-M", "-N", o.outsider})) {
      o.missing = "useradd or groupadd failed";
      return;
    }
    if (RunCommand(As(o.clerk1, "022", AmpgenLine({"--version"}))).exit_code != 0)
      o.missing = std::string("the built program cannot be run by another user where it is: ") + AMPGEN_PROGRAM;
  }

  static void TearDownTestSuite() {
    const Office& o = TheOffice();
    if (o.group.empty()) return;
    for (const auto& user : {o.clerk1, o.clerk2, o.outsider}) RunCommand({"userdel", user});
    RunCommand({"groupdel", o.group});
  }

  void SetUp() override {
    if (!TheOffice().missing.empty()) GTEST_SKIP() << TheOffice().missing;
    ::chmod(root.path().c_str(), 0755);
    fs::create_directory(inputs);
    ASSERT_EQ(0, Ampgen({"sample", "--data", inputs, "--employees", "12"}).exit_code);
    ASSERT_EQ(0,
              Ampgen({"consolidate", "--data", inputs, "--previous", "--delete", inputs + "/amv01002.dat"}).exit_code);
    ASSERT_EQ(0, Ampgen({"export", inputs + "/AMP.dat", "--output", inputs + "/amp.csv"}).exit_code);
    {
      std::ifstream csv(inputs + "/amp.csv");
      std::string header;
      std::getline(csv, header);
      std::ofstream(inputs + "/header.csv") << header << "\n";
    }
    for (const auto& name : DirectoryNames(inputs)) ::chmod((fs::path(inputs) / name).c_str(), 0644);
    ::chmod(inputs.c_str(), 0755);
    MakeData(02770);
  }

  void MakeData(mode_t mode) {
    fs::remove_all(data);
    fs::create_directory(data);
    ::chown(data.c_str(), 0, ::getgrnam(TheOffice().group.c_str())->gr_gid);
    ::chmod(data.c_str(), mode);
  }

  CommandResult Run(const std::string& user, const char* umask, std::vector<std::string> args) {
    for (auto& a : args) {
      if (a.rfind("IN/", 0) == 0) a.replace(0, 2, inputs);
      if (a.rfind("D", 0) == 0 && (a.size() == 1 || a[1] == '/')) a.replace(0, 1, data);
    }
    return RunCommand(As(user, umask, AmpgenLine(args)));
  }

  // What is wrong with a file of the data directory: not the group's, or
  // not readable and writable by it.
  std::string LooksWrong(const std::string& name) const {
    struct stat st {};
    const std::string path = data + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) return name + " is gone";
    if (st.st_gid != ::getgrnam(TheOffice().group.c_str())->gr_gid) return name + " is not the group's";
    if ((st.st_mode & 0060) != 0060) return name + " is not readable and writable by the group";
    return "";
  }

  std::string AccessList(const std::string& name) {
    return RunCommand({"getfacl", "--omit-header", "--absolute-names", data + "/" + name}).out;
  }

  testsupport::TempDir root;
  const std::string inputs = root.file("s");
  const std::string data = root.file("d");
};

struct Step {
  const char* what;
  std::vector<std::string> args;
};

// A day's steps, in turn.
const Step kDay[] = {
    {"merge of the previous format, emptying first",
     {"consolidate", "--data", "D", "--previous", "--delete", "IN/amv01002.dat"}},
    {"merge", {"consolidate", "--data", "D", "--keep", "IN/amn01002.dat"}},
    {"report", {"report", "D/AMP.dat"}},
    {"emptying", {"consolidate", "--data", "D", "--delete", "IN/amn01003.dat"}},
    {"restore", {"restore", "--data", "D"}},
    {"import over the comparison file", {"import", "comparison", "IN/amp.csv", "D/AMP.dat", "--replace"}},
    {"merge into the imported file", {"consolidate", "--data", "D", "--keep", "IN/amn02001.dat"}},
};

TEST_F(SharedDirectory, EachStepOfADayWorksForEitherClerkInTurn) {
  const Office& o = TheOffice();
  std::vector<std::string> failures;
  int tried = 0, held = 0;
  for (const char* umask : {"002", "022"}) {
    for (const bool clerk1_first : {true, false}) {
      MakeData(02770);
      for (std::size_t i = 0; i < std::size(kDay); ++i) {
        const std::string& clerk = (i % 2 == 0) == clerk1_first ? o.clerk1 : o.clerk2;
        const std::string where = std::string("umask ") + umask + ", " + kDay[i].what + " by " + clerk + ": ";
        ++tried;
        const CommandResult r = Run(clerk, umask, kDay[i].args);
        std::string problem = r.exit_code == 0 ? "" : "exit " + std::to_string(r.exit_code) + ": " + r.err;
        for (const auto& name : DirectoryNames(data)) {
          if (!problem.empty()) break;
          if (name != "AMP.dat" && name != "AMP.dat.anterior") problem = "left " + name;
          else problem = LooksWrong(name);
        }
        if (problem.empty()) ++held;
        else failures.push_back(where + problem);
      }
    }
  }
  std::printf("A day in a shared directory: %d steps tried, %d held\n", tried, held);
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

// What the step that puts a file in the comparison file's place, run by
// the file's owner or by the other clerk, must keep of it.
struct Keeping {
  const char* what;
  std::vector<std::vector<std::string>> setup;  // by clerk1
  std::vector<std::string> step;
};

const std::vector<std::string> kFirstRun = {"consolidate", "--data", "D", "--previous", "--delete", "IN/amv01002.dat"};

const Keeping kKeepings[] = {
    {"emptying", {kFirstRun}, {"consolidate", "--data", "D", "--delete", "IN/amn01002.dat"}},
    {"fast merge into an empty file",
     {kFirstRun, {"import", "comparison", "IN/header.csv", "D/AMP.dat", "--replace"}},
     {"consolidate", "--data", "D", "--keep", "IN/amn01002.dat"}},
    {"restore", {kFirstRun, {"consolidate", "--data", "D", "--delete", "IN/amn01002.dat"}}, {"restore", "--data", "D"}},
    {"import over it", {kFirstRun}, {"import", "comparison", "IN/amp.csv", "D/AMP.dat", "--replace"}},
    {"copy over it", {kFirstRun}, {"copy", "IN/amn01002.dat", "D/AMP.dat", "--replace"}},
};

TEST_F(SharedDirectory, AFileTakingTheComparisonFilesPlaceKeepsItsAccessListAndLinksOrIsRefused) {
  const Office& o = TheOffice();
  const struct {
    const char* what;
    const char* reason;  // what a refusal must say
  } kinds[] = {{"access list", "access list"}, {"second name", "hard link"}};
  std::vector<std::string> failures;
  int tried = 0, held = 0;
  for (const auto& kind : kinds) {
    for (const std::string& clerk : {o.clerk1, o.clerk2}) {
      const char* whose = clerk == o.clerk1 ? "its owner" : "the other clerk";
      for (const Keeping& k : kKeepings) {
        if (std::string(k.what) == "copy over it" && std::string(kind.what) == "second name") continue;
        MakeData(02770);
        for (const auto& args : k.setup) ASSERT_EQ(0, Run(o.clerk1, "022", args).exit_code) << k.what;
        const std::string comparison = data + "/AMP.dat", link = data + "/AMP-second.dat";
        if (kind.reason == std::string("access list"))
          ASSERT_TRUE(Made({"setfacl", "-m", "u:" + o.clerk2 + ":rw", comparison}));
        else ASSERT_EQ(0, ::link(comparison.c_str(), link.c_str()));
        const std::string list = AccessList("AMP.dat"), bytes = ReadWhole(comparison);
        struct stat before {};
        ::stat(comparison.c_str(), &before);
        ++tried;
        const CommandResult r = Run(clerk, "022", k.step);
        struct stat after {};
        ::stat(comparison.c_str(), &after);
        std::string problem;
        if (r.exit_code == 0) {
          if (AccessList("AMP.dat") != list) problem = "access list now:\n" + AccessList("AMP.dat");
          else if (after.st_gid != before.st_gid || after.st_mode != before.st_mode) problem = "mode or group changed";
          else if (kind.reason != std::string("access list") && after.st_ino != InodeOf(link))
            problem = "the second name names another file now";
        } else if (r.err.find(kind.reason) == std::string::npos && r.err.find("another user") == std::string::npos) {
          problem = "refused without the reason: " + r.err;
        } else if (ReadWhole(comparison) != bytes || AccessList("AMP.dat") != list) {
          problem = "refused, but changed the file";
        }
        std::printf("%s with a %s, by %s: %s\n", k.what, kind.what, whose,
                    problem.empty()
                        ? (r.exit_code == 0 ? "kept" : ("refused: " + r.err.substr(0, r.err.find('\n'))).c_str())
                        : "FAILED");
        if (problem.empty()) ++held;
        else failures.push_back(std::string(k.what) + " with a " + kind.what + ", by " + whose + ": " + problem);
      }
    }
  }
  std::printf("Files taking the comparison file's place: %d cases tried, %d held\n", tried, held);
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

TEST_F(SharedDirectory, AUserOutsideTheGroupCannotHoldTheLockAKilledRunLeft) {
  const Office& o = TheOffice();
  // Others may enter the directory and read what it lets them.
  MakeData(02775);
  ASSERT_EQ(0, Run(o.clerk1, "002", kFirstRun).exit_code);
  const std::string lock = data + "/.ampgen-lock";
  // Without an answer, the run asks on its terminal whether to empty the
  // file, holding the lock, until it is killed for its silence.
  ampgen::cli::testing::TerminalResult asked;
  std::thread run([&] {
    std::vector<std::string> args = {"consolidate", "--data", data, inputs + "/amn01002.dat"};
    asked = ampgen::cli::testing::RunInTerminal(As(o.clerk1, "002", AmpgenLine(args)));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(lock) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool made = fs::exists(lock);
  const CommandResult while_held = RunCommand(As(o.outsider, "022", "exec flock -s -n " + Quoted(lock) + " true"));
  run.join();
  ASSERT_TRUE(made) << asked.output;
  ASSERT_TRUE(fs::exists(lock)) << "the killed run left no lock: " << asked.output;
  struct stat st {};
  ::stat(lock.c_str(), &st);
  std::printf("The lock a killed run left: mode %04o\n", st.st_mode & 07777);
  // The outsider holds it, if it can, while the other clerk runs.
  // One process, which the test ends: the shell holds the lock and becomes sleep.
  const int holder = testsupport::StartInBackground(
      As(o.outsider, "022", "exec 9<" + Quoted(lock) + " || exit 1; flock -s 9 || exit 1; exec sleep 60"));
  ASSERT_GT(holder, 0) << "cannot start the outsider's flock";  // kill(-1) would reach every process
  const CommandResult next = Run(o.clerk2, "002", {"consolidate", "--data", "D", "--keep", "IN/amn01002.dat"});
  const CommandResult held_after = RunCommand(As(o.outsider, "022", "exec flock -s -n " + Quoted(lock) + " true"));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_NE(0, while_held.exit_code) << "the outsider could lock it during the run";
  EXPECT_NE(0, held_after.exit_code) << "the outsider could lock it after the run was killed";
  EXPECT_EQ(0, next.exit_code) << next.err;
  EXPECT_EQ(0660u, st.st_mode & 0777);
}

}  // namespace
}  // namespace faults
