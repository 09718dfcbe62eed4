// Two consolidations into one data directory at once, with exports and
// reports reading the comparison file all the while. Each input file is
// merged in a transaction of its own, so the runs may interleave file by
// file: the result must equal the input files merged one after another in
// some order that keeps each run's own order, and every read must see such a
// state. A run may be refused, with its reason; a reader never fails on a
// lock it could have waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// One step of a run as the serial order sees it: an input file merged, or
// the comparison file emptied.
struct Step {
  std::string file;  // empty: the comparison file emptied
  bool previous = false;
};

class TwoRunsAtOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", data, "--employees", "500", "--seed", "9"}).exit_code);
    // A comparison file made and nothing merged yet: as export shows it.
    const auto made = Ampgen({"consolidate", "--data", scratch.path().string(), scratch.file("none.dat")});
    ASSERT_EQ(1, made.exit_code);
    std::string problem;
    empty_state = State(scratch.path(), problem);
    empty_report = ReportOf(scratch.path(), problem);
    ASSERT_EQ("", problem);
    fs::remove(scratch.file("AMP.dat"));
  }

  // The comparison file in `directory` as export reads it, or "absent".
  static std::string State(const fs::path& directory, std::string& problem) {
    const std::string file = (directory / "AMP.dat").string();
    if (!fs::exists(file)) return kAbsent;
    const auto r = Ampgen({"export", file});
    if (r.exit_code != 0) problem += "export: " + r.err;
    return r.out;
  }

  // The report of the comparison file in `directory`, which reads it more
  // than once, or "absent".
  static std::string ReportOf(const fs::path& directory, std::string& problem) {
    const std::string file = (directory / "AMP.dat").string();
    if (!fs::exists(file)) return kAbsent;
    const auto r = Ampgen({"report", "--csv", file});
    if (r.exit_code != 0) problem += "report: " + r.err;
    return r.out;
  }

  // Every state the comparison file passes through in every serial order of
  // the two runs' steps, with how many steps of each run led to it.
  struct Reached {
    std::size_t a, b;
    std::string state;
    std::string report;
  };
  std::vector<Reached> SerialStates(const std::vector<Step>& a, const std::vector<Step>& b, const std::string& start) {
    std::vector<Reached> reached;
    std::set<std::tuple<std::size_t, std::size_t, std::string>> seen;
    int node = 0;
    std::string problem;
    std::function<void(std::size_t, std::size_t, const fs::path&)> explore = [&](std::size_t i, std::size_t j,
                                                                                 const fs::path& at) {
      const std::string state = State(at, problem);
      if (!seen.insert({i, j, state}).second) return;
      reached.push_back({i, j, state, ReportOf(at, problem)});
      for (const bool first : {true, false}) {
        const auto& steps = first ? a : b;
        const std::size_t k = first ? i : j;
        if (k == steps.size()) continue;
        const fs::path next = scratch.path() / ("n" + std::to_string(++node));
        fs::create_directory(next);
        if (fs::exists(at / "AMP.dat")) fs::copy_file(at / "AMP.dat", next / "AMP.dat");
        const Step& step = steps[k];
        if (step.file.empty()) {
          fs::remove(next / "AMP.dat");
        } else {
          std::vector<std::string> args{"consolidate", "--data", next.string(), "--keep"};
          if (step.previous) args.push_back("--previous");
          args.push_back(step.file);
          const auto r = Ampgen(args);
          EXPECT_EQ(0, r.exit_code) << r.err;
        }
        explore(first ? i + 1 : i, first ? j : j + 1, next);
      }
    };
    const fs::path root = scratch.path() / "n0";
    fs::create_directory(root);
    if (!start.empty()) fs::copy_file(start, root / "AMP.dat");
    explore(0, 0, root);
    EXPECT_EQ("", problem);
    return reached;
  }

  // The states and reports that some serial order of the two runs passes
  // through, besides the file being absent or made and still empty.
  struct Serial {
    std::vector<Reached> reached;
    std::set<std::string> states, reports;
  };
  Serial SerialOrders(const std::vector<Step>& a, const std::vector<Step>& b, const std::string& start) {
    Serial serial{SerialStates(a, b, start), {kAbsent, empty_state}, {empty_report}};
    for (const auto& r : serial.reached) {
      serial.states.insert(r.state);
      serial.reports.insert(r.report);
    }
    return serial;
  }

  // What the rounds found; the readers of a round add to it under its lock.
  struct Tally {
    std::mutex lock;
    int reads = 0, overlapped = 0, locked_reads = 0;
    std::vector<std::string> failures;
    std::map<std::string, int> endings;
  };

  // How the two runs of a round ended.
  struct Round {
    testsupport::CommandResult a, b;
    bool overlapped = false;  // in time
  };

  // Runs both at once, rounds times, with readers going all the while.
  void RunTogether(const std::vector<std::string>& run_a, const std::vector<Step>& steps_a,
                   const std::vector<std::string>& run_b, const std::vector<Step>& steps_b, const std::string& start,
                   int rounds) {
    const auto t0 = NowNs();
    const Serial serial = SerialOrders(steps_a, steps_b, start);
    Tally tally;
    for (int round = 0; round < rounds; ++round) {
      const Round ended = RunRound(run_a, run_b, start, serial, tally);
      if (ended.overlapped) ++tally.overlapped;
      CheckRound(round, ended, steps_a.size(), steps_b.size(), serial, tally);
    }
    Summarize(tally, rounds, serial.states.size(), SecondsSince(t0));
  }

  // Both runs from the start state, with an exporter and a reporter reading
  // the comparison file until both have ended.
  Round RunRound(const std::vector<std::string>& run_a, const std::vector<std::string>& run_b, const std::string& start,
                 const Serial& serial, Tally& tally) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(comparison + suffix);
    if (!start.empty()) fs::copy_file(start, comparison);
    std::atomic<int> running{2};
    Round round;
    std::int64_t a_start = 0, a_end = 0, b_start = 0, b_end = 0;
    auto run = [&](const std::vector<std::string>& args, testsupport::CommandResult& out, std::int64_t& begin,
                   std::int64_t& end) {
      begin = NowNs();
      out = Ampgen(args);
      end = NowNs();
      --running;
    };
    auto read = [&](const std::string& command) {
      do {
        ReadOnce(command, start.empty(), serial, tally);
      } while (running > 0);
    };
    std::thread ta(run, run_a, std::ref(round.a), std::ref(a_start), std::ref(a_end));
    std::thread tb(run, run_b, std::ref(round.b), std::ref(b_start), std::ref(b_end));
    std::thread exporter(read, std::string("export")), reporter(read, std::string("report"));
    ta.join();
    tb.join();
    exporter.join();
    reporter.join();
    round.overlapped = a_start < b_end && b_start < a_end;
    return round;
  }

  // One read by export or report while the runs go: it succeeds and sees a
  // state of some serial order, or it is refused for a reason it may have.
  void ReadOnce(const std::string& command, bool before_the_file, const Serial& serial, Tally& tally) {
    const auto r = command == "report" ? Ampgen({"report", "--csv", comparison}) : Ampgen({command, comparison});
    std::lock_guard<std::mutex> hold(tally.lock);
    ++tally.reads;
    if (r.exit_code != 0) {
      // The file is not there before the first run makes it. Emptied, it is
      // the old file or the new one, each whole, and never absent. A reader
      // may only be refused for a lock that outlasted its wait.
      const bool absent = before_the_file && r.exit_code == 1 && r.err.find(": does not exist\n") != std::string::npos;
      const bool locked = r.exit_code == 1 && r.err.find("is locked by another process") != std::string::npos;
      if (locked) ++tally.locked_reads;
      if (!absent && !locked)
        tally.failures.push_back(command + " failed (" + std::to_string(r.exit_code) + "): " + r.err);
    } else if (command == "export" && !serial.states.contains(r.out)) {
      tally.failures.push_back("export read a state no serial order passes through");
    } else if (command == "report" && !serial.reports.contains(r.out)) {
      // Each of its readings must see the same one.
      tally.failures.push_back("report read a state no serial order passes through");
    }
  }

  // After a round: the file is whole, a refused run says why, and the
  // result is that of some serial order that ran each successful run whole.
  void CheckRound(int round, const Round& ended, std::size_t steps_a, std::size_t steps_b, const Serial& serial,
                  Tally& tally) {
    std::string problem;
    std::string final_state = State(dir.path(), problem);
    if (final_state == empty_state) final_state = kAbsent;  // emptied, or made, and nothing merged
    if (fs::exists(comparison)) {
      if (const auto check = IntegrityCheck(comparison); check != "ok")
        tally.failures.push_back("integrity check: " + check);
    }
    for (const auto* r : {&ended.a, &ended.b}) {
      if (r->exit_code != 0 && (r->exit_code != 1 || r->err.empty()))
        tally.failures.push_back("a run ended with " + std::to_string(r->exit_code) + " and no reason: " + r->err);
    }
    const bool both_ran = ended.a.exit_code == 0 && ended.b.exit_code == 0;
    const auto same = std::find_if(serial.reached.begin(), serial.reached.end(), [&](const Reached& r) {
      return r.state == final_state && (ended.a.exit_code != 0 || r.a == steps_a) &&
             (ended.b.exit_code != 0 || r.b == steps_b);
    });
    if (same != serial.reached.end()) {
      ++tally.endings["after " + std::to_string(same->a) + "+" + std::to_string(same->b) + " steps" +
                      (both_ran ? "" : " (one refused)")];
    } else {
      tally.failures.push_back(NoSerialOrder(round, final_state, problem, ended, serial.reached));
    }
    if (ended.a.exit_code != 0) std::printf("  refused: %s", ended.a.err.c_str());
    if (ended.b.exit_code != 0) std::printf("  refused: %s", ended.b.err.c_str());
  }

  // Which serial states came nearest, by their count of lines.
  static std::string NoSerialOrder(int round, const std::string& final_state, const std::string& problem,
                                   const Round& ended, const std::vector<Reached>& reached) {
    std::string near;
    for (const auto& r : reached)
      near += " " + std::to_string(r.a) + "+" + std::to_string(r.b) + ":" +
              std::to_string(std::count(r.state.begin(), r.state.end(), '\n'));
    return "round " + std::to_string(round) + ": the result (" +
           std::to_string(std::count(final_state.begin(), final_state.end(), '\n')) +
           " lines) equals no serial order (steps:lines" + near + ")" + problem + "\n  run A (" +
           std::to_string(ended.a.exit_code) + "): " + ended.a.err + "\n  run B (" + std::to_string(ended.b.exit_code) +
           "): " + ended.b.err;
  }

  static void Summarize(const Tally& tally, int rounds, std::size_t states, double seconds) {
    std::string how;
    for (const auto& [ending, n] : tally.endings) how += " " + std::to_string(n) + "x " + ending + ";";
    std::printf(
        "Two runs at once: %d rounds (%d overlapped in time), %zu states in the serial orders, %d reads by "
        "export and report (%d refused on a lock that outlasted the wait); endings:%s %.1f s\n",
        rounds, tally.overlapped, states, tally.reads, tally.locked_reads, how.c_str(), seconds);
    std::string shown;
    for (std::size_t i = 0; i < tally.failures.size() && i < 8; ++i) shown += tally.failures[i] + "\n";
    EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " things went wrong:\n" << shown;
  }

  testsupport::TempDir dir, scratch;
  const std::string data = dir.path().string();
  const std::string comparison = dir.file("AMP.dat");
  std::string empty_state, empty_report;
};

TEST_F(TwoRunsAtOnce, BothMergeIntoANewComparisonFile) {
  const std::vector<Step> a{{dir.file("amv01002.dat"), true}, {dir.file("amv01003.dat"), true}};
  const std::vector<Step> b{{dir.file("amn01002.dat"), false}, {dir.file("amn01003.dat"), false}};
  RunTogether({"consolidate", "--data", data, "--keep", "--previous", a[0].file, a[1].file}, a,
              {"consolidate", "--data", data, "--keep", b[0].file, b[1].file}, b, "",
              CountFromEnvironment("AMPGEN_CONCURRENT_ROUNDS", 4));
}

TEST_F(TwoRunsAtOnce, OneEmptiesTheComparisonFileWhileTheOtherMerges) {
  ASSERT_EQ(0, Ampgen({"consolidate", "--data", data, dir.file("amn02001.dat")}).exit_code);
  const std::string start = scratch.file("start.dat");
  fs::copy_file(comparison, start);
  const std::vector<Step> a{{}, {dir.file("amv01002.dat"), true}, {dir.file("amv01003.dat"), true}};
  const std::vector<Step> b{{dir.file("amn01002.dat"), false}, {dir.file("amn01003.dat"), false}};
  RunTogether({"consolidate", "--data", data, "--delete", "--previous", a[1].file, a[2].file}, a,
              {"consolidate", "--data", data, "--keep", b[0].file, b[1].file}, b, start,
              CountFromEnvironment("AMPGEN_CONCURRENT_ROUNDS", 4));
}

}  // namespace
}  // namespace faults
