// Crashes at random moments: `ampgen consolidate` is killed with SIGKILL at
// random times, with --delete and with --keep. After every kill the
// comparison file is sound and equals its state after a whole number of
// input files, every command reads it, the rows an emptying removed are in
// its copy, and a rerun completes and leaves nothing beside it but the copy.
// `copy` and `import` onto a server are killed too, and the next write into
// the place removes what they left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/faults/fault_programs.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

const std::string kEmpty = "empty";

// Starts argv and kills it with SIGKILL after `delay` seconds; `killed`
// says whether the kill ended it, or it had ended first.
void RunAndKill(const std::vector<std::string>& argv, double delay, bool& killed) {
  const pid_t pid = testsupport::StartInBackground(argv);
  ASSERT_GT(pid, 0) << "fork failed";  // kill(-1) would reach every process
  std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class KilledConsolidation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", data, "--employees", "200", "--seed", "5"}).exit_code);
    for (const auto& name : DirectoryNames(dir.path()))
      (name.starts_with("amv") ? previous : current).push_back(dir.file(name));
    std::vector<std::string> args{"consolidate", "--data", data, "--previous"};
    args.insert(args.end(), previous.begin(), previous.end());
    ASSERT_EQ(0, Ampgen(args).exit_code);
    fs::copy_file(comparison, pristine.file("AMP.dat"));
    names = DirectoryNames(dir.path());
  }

  void Restore(bool previous_run = true) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      fs::remove(comparison + suffix);
      fs::remove(copy + suffix);
    }
    if (previous_run) fs::copy_file(pristine.file("AMP.dat"), comparison);
  }

  std::vector<std::string> Command(const std::string& answer, std::size_t files) {
    std::vector<std::string> args{"consolidate", "--data", data, answer};
    args.insert(args.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(files));
    return args;
  }

  // The comparison file as `export` reads it; "absent" when there is none,
  // and "empty" for the file a run created and was killed before it had its
  // table, which every command refuses with its reason.
  std::string State(std::string& problem) {
    if (!fs::exists(comparison)) return kAbsent;
    const auto r = Ampgen({"export", comparison});
    if (r.exit_code == 1 && r.err.find("is empty") != std::string::npos) {
      // Left so, or so once the reader undid the unfinished creation.
      const auto report = Ampgen({"report", comparison});
      if (report.exit_code != 1 || report.err.find("is empty") == std::string::npos)
        problem = "report of an empty file: " + std::to_string(report.exit_code) + " " + report.err;
      return kEmpty;
    }
    if (r.exit_code != 0) problem = "export failed (" + std::to_string(r.exit_code) + "): " + r.err;
    return r.out;
  }

  // What a whole run takes and leaves.
  struct WholeRun {
    double seconds = 1e9;               // the shortest of three
    std::set<std::string> states;       // after each whole number of input files
    std::string before, after;          // the comparison file before and after it
    std::set<std::string> names_after;  // the names in the data directory after it
  };

  void KillAtRandom(const std::string& answer, int kills_wanted) {
    const auto start = NowNs();
    const std::uint64_t seed = SuiteSeed();
    std::mt19937_64 random(seed);
    WholeRun run;
    ASSERT_NO_FATAL_FAILURE(MeasureAWholeRun(answer, run));
    std::vector<std::string> argv{AMPGEN_PROGRAM};
    for (const auto& a : Command(answer, current.size())) argv.push_back(a);
    std::vector<std::string> failures;
    std::set<std::string> seen;
    int kills = 0, finished_first = 0, attempts = 0;
    std::uniform_real_distribution<double> moment(0.0, run.seconds);
    while (kills < kills_wanted && attempts < 6 * kills_wanted) {
      ++attempts;
      Restore();
      const double delay = moment(random);
      bool killed = false;
      ASSERT_NO_FATAL_FAILURE(RunAndKill(argv, delay, killed));
      if (!killed) {
        ++finished_first;
        continue;
      }
      ++kills;
      std::string problem;
      const std::string state = State(problem);
      seen.insert(state);
      if (problem.empty()) problem = WhatTheKillLeftWrong(answer, state, run);
      if (problem.empty()) problem = WhatTheNextRunsDidWrong(answer, state, run);
      if (problem.empty()) continue;
      char at[32];
      std::snprintf(at, sizeof at, "%.4f", delay);
      failures.push_back("killed at " + std::string(at) + " s: " + problem);
    }
    std::printf(
        "Kills, consolidate %s: %d kills at random moments of a %.3f s run (%d attempts, %d ended before "
        "their kill), leaving %zu of the %zu whole-file states; seed %llu (AMPGEN_TEST_SEED), AMPGEN_KILLS=%d; %.1f "
        "s\n",
        answer.c_str(), kills, run.seconds, attempts, finished_first, seen.size(), run.states.size(),
        static_cast<unsigned long long>(seed), kills_wanted, SecondsSince(start));
    EXPECT_GE(kills, kills_wanted);
    std::string shown;
    for (std::size_t i = 0; i < failures.size() && i < 8; ++i) shown += failures[i] + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kills << " kills went wrong (seed " << seed << "):\n"
                                  << shown;
  }

  // Its time is the shortest of three, so that a slow start does not send
  // the kills past the end.
  void MeasureAWholeRun(const std::string& answer, WholeRun& run) {
    run.states = Whole(answer);
    for (int i = 0; i < 3; ++i) {
      Restore();
      const auto t0 = NowNs();
      const auto full = Ampgen(Command(answer, current.size()));
      run.seconds = std::min(run.seconds, SecondsSince(t0));
      ASSERT_EQ(0, full.exit_code) << full.err;
    }
    std::string problem;
    run.after = State(problem);
    ASSERT_EQ("", problem);
    Restore();
    run.before = State(problem);
    // What an emptying rerun leaves beside the comparison file: its copy.
    run.names_after = names;
    if (answer == "--delete") run.names_after.insert("AMP.dat.anterior");
  }

  // What is wrong with the comparison file a kill left; empty when nothing is.
  std::string WhatTheKillLeftWrong(const std::string& answer, const std::string& state, const WholeRun& run) {
    if (!run.states.contains(state))
      return "the comparison file is in no state after a whole number of files:\n" + state.substr(0, 400);
    // Never lost: the rows before the run are under the name or in the copy.
    if (answer == "--delete" && state != run.before && CopyState() != run.before)
      return "the rows before the run are neither in the comparison file nor in its copy";
    if (state == kAbsent || state == kEmpty) return "";
    if (const auto report = Ampgen({"report", comparison}); report.exit_code != 0)
      return "report failed: " + report.err;
    if (const auto check = IntegrityCheck(comparison); check != "ok") return "integrity check: " + check;
    return "";
  }

  // What is wrong with the guard and the rerun after a kill; empty when
  // nothing is.
  std::string WhatTheNextRunsDidWrong(const std::string& answer, const std::string& state, const WholeRun& run) {
    // The guard, with neither answer and nobody to ask: it counts the rows
    // and stops, or finds none and runs.
    const auto guard = Ampgen({"consolidate", "--data", data, current[0]});
    // An empty file it cannot count: it stops with the reason.
    const bool has_rows = state != kAbsent && std::count(state.begin(), state.end(), '\n') > 1;
    if (guard.exit_code != (state == kEmpty ? 1 : has_rows ? 2 : 0))
      return "the guard ended with " + std::to_string(guard.exit_code) + ": " + guard.err;
    const auto again = Ampgen(Command(answer, current.size()));
    if (again.exit_code != 0) return "the rerun failed: " + again.err;
    std::string reread;
    if (State(reread) != run.after) return "the rerun left other rows " + reread;
    if (DirectoryNames(dir.path()) != run.names_after) return "the rerun left files beside the comparison file";
    return "";
  }

  // The states after each whole number of input files.
  std::set<std::string> Whole(const std::string& answer);

  // The copy an emptying keeps, as export reads it; "absent" when there is none.
  std::string CopyState() {
    if (!fs::exists(copy)) return kAbsent;
    return Ampgen({"export", copy}).out;
  }

  testsupport::TempDir dir, pristine;
  const std::string data = dir.path().string();
  const std::string comparison = dir.file("AMP.dat");
  const std::string copy = dir.file("AMP.dat.anterior");
  std::vector<std::string> previous, current;
  std::set<std::string> names;
};

std::set<std::string> KilledConsolidation::Whole(const std::string& answer) {
  std::set<std::string> states;
  std::string problem;
  Restore();
  states.insert(State(problem));  // before the run
  if (answer == "--delete") {
    states.insert(kAbsent);  // removed, not yet made again
    states.insert(kEmpty);   // made again, not yet given its table
    // Made again, and nothing merged yet: an empty comparison file.
    Restore(false);
    EXPECT_EQ(1, Ampgen({"consolidate", "--data", data, "--keep", dir.file("amn00000.dat")}).exit_code);
    states.insert(State(problem));
  }
  for (std::size_t files = 1; files <= current.size(); ++files) {
    Restore();
    EXPECT_EQ(0, Ampgen(Command(answer, files)).exit_code);
    states.insert(State(problem));
  }
  EXPECT_EQ("", problem);
  Restore();
  return states;
}

TEST_F(KilledConsolidation, EmptyingTheComparisonFileFirst) {
  KillAtRandom("--delete", CountFromEnvironment("AMPGEN_KILLS", 30));
}

TEST_F(KilledConsolidation, MergingIntoTheComparisonFile) {
  KillAtRandom("--keep", CountFromEnvironment("AMPGEN_KILLS", 30));
}

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// What a kill right after the comparison file was created leaves.
TEST(EmptyComparisonFile, IsRefusedByEveryReaderAndTheNextRunGivesItItsTable) {
  testsupport::TempDir dir;
  ASSERT_EQ(0, Ampgen({"sample", "--data", dir.path().string(), "--employees", "3"}).exit_code);
  std::ofstream(dir.file("AMP.dat")).close();
  for (const char* command : {"export", "report"}) {
    const auto r = Ampgen({command, dir.file("AMP.dat")});
    EXPECT_EQ(1, r.exit_code) << command;
    EXPECT_NE(std::string::npos, r.err.find(": is empty: a program that stopped before giving it its tables made it"))
        << command << ": " << r.err;
  }
  const auto guard = Ampgen({"consolidate", "--data", dir.path().string(), dir.file("amn01002.dat")});
  EXPECT_EQ(1, guard.exit_code) << guard.err;
  const auto run = Ampgen({"consolidate", "--data", dir.path().string(), "--keep", dir.file("amn01002.dat")});
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(0, Ampgen({"report", dir.file("AMP.dat")}).exit_code);
}

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// psql on the test server's database: what the query prints, without its
// newline.
std::string ServerValue(const std::string& sql) {
  const std::string database = testsupport::TestServerDatabase();
  const auto r =
      testsupport::RunCommand({"psql", "-X", "-A", "-t", "-d", database.substr(0, database.size() - 1), "-c", sql});
  EXPECT_EQ(0, r.exit_code) << sql << "\n" << r.err;
  std::string value = r.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// `ampgen copy` and `import` onto a place of the server, killed at random
// moments: what a killed run leaves under its temporary name, every command
// that next writes into the place removes, and the target is whole or not
// there.
class KilledServerWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", dir.path().string(), "--employees", "3000"}).exit_code);
    ASSERT_EQ(0, Ampgen({"export", input, "-o", csv}).exit_code);
    records = Ampgen({"export", input}).out;
  }

  // The killed runs name themselves to the server, which says when their
  // connections are gone: until then a run still holds what it made.
  std::string Tagged() const {
    const std::string database = testsupport::TestServerDatabase();
    return database.substr(0, database.size() - 1) + "?application_name=" + tag + "/" + place.schema() + "/";
  }
  void WaitUntilTheKilledRunIsGone() const {
    const std::string connections = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + tag + "'";
    for (int i = 0; i < 200 && ServerValue(connections) != "0"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // The place's temporary tables and their catalog rows.
  std::string Leftovers() const {
    return ServerValue("SELECT (SELECT count(*) FROM ampgen.record_files WHERE place = '" + place.schema() +
                       "' AND file LIKE '.ampgen-new-%') + (SELECT count(*) FROM pg_class WHERE relnamespace = '\"" +
                       place.schema() + "\"'::regnamespace AND relkind = 'r' AND relname LIKE '.ampgen-new-%')");
  }
  void RemoveTarget() const {
    testsupport::RunServerSql("DROP TABLE IF EXISTS " + place.table("target.dat") +
                              "; DELETE FROM ampgen.record_files WHERE place = '" + place.schema() +
                              "' AND file = 'target.dat'");
  }

  // What is wrong after `next` wrote into the place; empty when nothing is.
  std::string AfterTheNextWrite(const std::vector<std::string>& next) const {
    const auto written = Ampgen(next);
    if (written.exit_code != 0) return next[0] + " after it failed: " + written.err;
    if (const std::string n = Leftovers(); n != "0") return next[0] + " " + next[3] + " left " + n + " of them";
    const auto target = Ampgen({"export", place.file("target.dat")});
    if (target.exit_code == 0 && target.out != records) return "the target holds other records";
    return "";
  }

  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  const std::string input = dir.file("amn01002.dat"), csv = dir.file("amn.csv");
  std::string records;
  const std::string tag = "ampgen-kill-" + std::to_string(::getpid());
};

TEST_F(KilledServerWrites, TheNextWriteIntoThePlaceRemovesWhatTheyLeft) {
  const auto start = NowNs();
  const std::vector<std::vector<std::string>> killed = {
      {"copy", input, Tagged() + "target.dat"},
      {"import", "current", csv, Tagged() + "target.dat"},
  };
  const std::vector<std::vector<std::string>> next_writes = {
      {"consolidate", "--data", place.with_slash(), "--delete", input},
      {"consolidate", "--data", place.with_slash(), "--keep", input},
      {"copy", "--replace", input, place.file("next.dat")},
      {"import", "--replace", "current", csv, place.file("next.dat")},
      {"sample", "--data", place.with_slash(), "--employees", "3", "--replace"},
  };
  double seconds = 1e9;  // the shortest of four whole runs
  for (int i = 0; i < 4; ++i) {
    const auto t0 = NowNs();
    ASSERT_EQ(0, Ampgen(killed[static_cast<std::size_t>(i) % killed.size()]).exit_code);
    seconds = std::min(seconds, SecondsSince(t0));
    RemoveTarget();
  }
  const std::uint64_t seed = SuiteSeed();
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> moment(0.0, seconds);
  const int kills_wanted = CountFromEnvironment("AMPGEN_SERVER_KILLS", 20);
  int kills = 0, attempts = 0, left = 0;
  std::vector<std::string> failures;
  while (kills < kills_wanted && attempts < 4 * kills_wanted && SecondsSince(start) < 120) {
    const auto& args = killed[static_cast<std::size_t>(attempts++) % killed.size()];
    std::vector<std::string> argv{AMPGEN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const double delay = moment(random);
    bool was_killed = false;
    ASSERT_NO_FATAL_FAILURE(RunAndKill(argv, delay, was_killed));
    if (!was_killed) continue;
    ++kills;
    WaitUntilTheKilledRunIsGone();
    left += Leftovers() != "0" ? 1 : 0;
    if (const auto problem = AfterTheNextWrite(next_writes[static_cast<std::size_t>(kills) % next_writes.size()]);
        !problem.empty()) {
      char at[64];
      std::snprintf(at, sizeof at, "%s killed at %.4f s: ", args[0].c_str(), delay);
      failures.push_back(at + problem);
    }
    RemoveTarget();
  }
  std::printf(
      "Kills of copy and import onto a server: %d kills in a %.3f s run (%d attempts), %d left a temporary "
      "table, %d of %d cleared by the next write; seed %llu (AMPGEN_TEST_SEED), AMPGEN_SERVER_KILLS=%d; "
      "%.1f s\n",
      kills, seconds, attempts, left, kills - static_cast<int>(failures.size()), kills,
      static_cast<unsigned long long>(seed), kills_wanted, SecondsSince(start));
  EXPECT_GE(kills, kills_wanted / 2);
  std::string shown;
  for (std::size_t i = 0; i < failures.size() && i < 8; ++i) shown += failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kills << " kills went wrong (seed " << seed << "):\n"
                                << shown;
}

// Kills of the commands that write a workbook or a CSV: whatever a killed
// run left beside its target, the next run into the same directory removes
// it, and only the target remains.
TEST(KilledOutputs, LeaveNothingThatTheNextRunDoesNotRemove) {
  const auto start = NowNs();
  const std::uint64_t seed = SuiteSeed();
  std::mt19937_64 random(seed);
  const int kills_wanted = CountFromEnvironment("AMPGEN_OUTPUT_KILLS", 10);
  testsupport::TempDir data, workbooks, texts;
  const std::string comparison = data.file("AMP.dat");
  ASSERT_EQ(0, Ampgen({"sample", "--data", data.path().string(), "--employees", "1500"}).exit_code);
  for (const bool previous : {true, false}) {
    std::vector<std::string> args{"consolidate", "--data", data.path().string(), "--keep"};
    if (previous) args.push_back("--previous");
    for (const auto& name : DirectoryNames(data.path()))
      if (name.rfind(previous ? "amv" : "amn", 0) == 0) args.push_back(data.file(name));
    ASSERT_EQ(0, Ampgen(args).exit_code);
  }
  struct Command {
    const char* what;
    std::vector<std::string> args;
    const testsupport::TempDir& out;
    std::string target;
  };
  const Command commands[] = {
      {"report --xlsx",
       {AMPGEN_PROGRAM, "report", comparison, "--replace", "--xlsx", workbooks.file("r.xlsx")},
       workbooks,
       "r.xlsx"},
      {"export --output",
       {AMPGEN_PROGRAM, "export", comparison, "--replace", "--output", texts.file("r.csv")},
       texts,
       "r.csv"},
  };
  std::vector<std::string> failures;
  for (const auto& c : commands) {
    const std::vector<std::string> rerun(c.args.begin() + 1, c.args.end());
    double seconds = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = NowNs();
      ASSERT_EQ(0, Ampgen(rerun).exit_code) << c.what;
      seconds = std::min(seconds, SecondsSince(t0));
    }
    std::uniform_real_distribution<double> moment(0.0, seconds);
    int kills = 0, left_something = 0, attempts = 0;
    while (kills < kills_wanted && attempts++ < 6 * kills_wanted) {
      bool killed = false;
      ASSERT_NO_FATAL_FAILURE(RunAndKill(c.args, moment(random), killed));
      if (!killed) continue;
      ++kills;
      auto beside = [&] {
        auto names = DirectoryNames(c.out.path());
        names.erase(c.target);
        return names;
      };
      if (!beside().empty()) ++left_something;
      const auto again = Ampgen(rerun);
      if (again.exit_code != 0) failures.push_back(std::string(c.what) + ": the rerun failed: " + again.err);
      else if (const auto left = beside(); !left.empty())
        failures.push_back(std::string(c.what) + ": the rerun left " + *left.begin());
    }
    std::printf(
        "Kills, %s: %d kills at random moments of a %.3f s run (%d attempts), %d leaving files beside the "
        "target\n",
        c.what, kills, seconds, attempts, left_something);
    EXPECT_GE(kills, kills_wanted) << c.what;
  }
  std::printf("Kills of the outputs: seed %llu (AMPGEN_TEST_SEED), AMPGEN_OUTPUT_KILLS=%d; %.1f s\n",
              static_cast<unsigned long long>(seed), kills_wanted, SecondsSince(start));
  std::string shown;
  for (std::size_t i = 0; i < failures.size() && i < 8; ++i) shown += failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " went wrong (seed " << seed << "):\n" << shown;
}

}  // namespace
}  // namespace faults
