// Crashes at random moments: `ampgen consolidate` is killed with SIGKILL at
// random times, with --delete and with --keep. After every kill the
// comparison file is sound and equals its state after a whole number of
// input files, every command reads it, the rows an emptying removed are in
// its copy, and a rerun completes and leaves nothing beside it but the copy.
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

#include "tests/support/run_command.h"
#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

const std::string kEmpty = "empty";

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
    if (r.exit_code == 1 && r.err.find("está vacío") != std::string::npos) {
      // Left so, or so once the reader undid the unfinished creation.
      const auto report = Ampgen({"report", comparison});
      if (report.exit_code != 1 || report.err.find("está vacío") == std::string::npos)
        problem = "report of an empty file: " + std::to_string(report.exit_code) + " " + report.err;
      return kEmpty;
    }
    if (r.exit_code != 0) problem = "export failed (" + std::to_string(r.exit_code) + "): " + r.err;
    return r.out;
  }

  void KillAtRandom(const std::string& answer, int kills_wanted) {
    const auto start = NowNs();
    const std::uint64_t seed = SuiteSeed();
    std::mt19937_64 random(seed);
    auto whole = Whole(answer);

    // How long an uninterrupted run takes (the shortest of three, so that a
    // slow start does not send the kills past the end), and what it leaves.
    double seconds = 1e9;
    for (int i = 0; i < 3; ++i) {
      Restore();
      const auto t0 = NowNs();
      const auto full = Ampgen(Command(answer, current.size()));
      seconds = std::min(seconds, SecondsSince(t0));
      ASSERT_EQ(0, full.exit_code) << full.err;
    }
    std::string problem;
    const std::string final_state = State(problem);
    ASSERT_EQ("", problem);
    Restore();
    const std::string before_run = State(problem);
    // What an emptying rerun leaves beside the comparison file: its copy.
    std::set<std::string> names_after = names;
    if (answer == "--delete") names_after.insert("AMP.dat.anterior");

    std::vector<std::string> failures;
    std::set<std::string> seen;
    int kills = 0, finished_first = 0, attempts = 0;
    std::uniform_real_distribution<double> moment(0.0, seconds);
    while (kills < kills_wanted && attempts < 6 * kills_wanted) {
      ++attempts;
      Restore();
      const double delay = moment(random);
      std::vector<std::string> argv{AMPGEN_PROGRAM};
      for (const auto& a : Command(answer, current.size())) argv.push_back(a);
      const pid_t pid = testsupport::StartInBackground(argv);
      ASSERT_GT(pid, 0) << "fork failed";  // kill(-1) would reach every process
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        ++finished_first;
        continue;
      }
      ++kills;
      char at[32];
      std::snprintf(at, sizeof at, "%.4f", delay);
      const std::string what = "killed at " + std::string(at) + " s";
      problem.clear();
      const std::string state = State(problem);
      seen.insert(state);
      if (problem.empty() && !whole.contains(state))
        problem = "the comparison file is in no state after a whole number of files:\n" + state.substr(0, 400);
      // Never lost: the rows before the run are under the name or in the copy.
      if (problem.empty() && answer == "--delete" && state != before_run && CopyState() != before_run)
        problem = "the rows before the run are neither in the comparison file nor in its copy";
      if (problem.empty() && state != kAbsent && state != kEmpty) {
        if (const auto report = Ampgen({"report", comparison}); report.exit_code != 0)
          problem = "report failed: " + report.err;
        else if (const auto check = IntegrityCheck(comparison); check != "ok")
          problem = "integrity check: " + check;
      }
      if (problem.empty()) {
        // The guard, with neither answer and nobody to ask: it counts the rows
        // and stops, or finds none and runs.
        const auto guard = Ampgen({"consolidate", "--data", data, current[0]});
        // An empty file it cannot count: it stops with the reason.
        const bool has_rows = state != kAbsent && std::count(state.begin(), state.end(), '\n') > 1;
        if (guard.exit_code != (state == kEmpty ? 1 : has_rows ? 2 : 0))
          problem = "the guard ended with " + std::to_string(guard.exit_code) + ": " + guard.err;
      }
      if (problem.empty()) {
        const auto again = Ampgen(Command(answer, current.size()));
        std::string reread;
        if (again.exit_code != 0)
          problem = "the rerun failed: " + again.err;
        else if (const auto after = State(reread); after != final_state)
          problem = "the rerun left other rows " + reread;
        else if (DirectoryNames(dir.path()) != names_after)
          problem = "the rerun left files beside the comparison file";
      }
      if (!problem.empty()) failures.push_back(what + ": " + problem);
    }
    std::printf("Kills, consolidate %s: %d kills at random moments of a %.3f s run (%d attempts, %d ended before "
                "their kill), leaving %zu of the %zu whole-file states; seed %llu (AMPGEN_TEST_SEED), AMPGEN_KILLS=%d; %.1f s\n",
                answer.c_str(), kills, seconds, attempts, finished_first, seen.size(), whole.size(), static_cast<unsigned long long>(seed),
                kills_wanted, SecondsSince(start));
    EXPECT_GE(kills, kills_wanted);
    std::string shown;
    for (std::size_t i = 0; i < failures.size() && i < 8; ++i) shown += failures[i] + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kills << " kills went wrong (seed " << seed
                                  << "):\n"
                                  << shown;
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
    EXPECT_NE(std::string::npos, r.err.find(": está vacío: lo creó un programa que se detuvo antes de darle sus tablas"))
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
