// I/O errors at every call: a small consolidation and an import are run once
// without a fault to count the calls they make of the file system, then once
// for each call with that call failing (SQLITE_IOERR or SQLITE_FULL), once
// only or from then on. Every run either succeeds with the right records, or
// says why it failed, exits 1 and leaves the file as it was after a whole
// number of input files; the file stays sound, and a run without the fault
// then completes and leaves nothing beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// Company 01, branch 002 by the name; three employees in March.
const std::string kPreviousCsv =
    "ANO_P,MES_P,SERVICIO,CASO,APELLIDO,NOMBRE,DOCTO_IDENT,IBC,VALOR\n"
    "2024,03,01,00,PEÑA ÁLVAREZ,JOSÉ,79845123,1300000,208000\n"
    "2024,03,02,00,NÚÑEZ DÍAZ,MARÍA,52111222,2100000,336000\n"
    "2024,03,03,00,ACUÑA,INÉS,10101010,2600000,416000\n";
const std::string kCurrentHeader =
    "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,DIAS_COT,SAL_BAS,IBC,TARIFA,COTIZ_OBL\n";
// Three current-format files; the second and third write rows the first
// wrote too, so that which of them are in shows in the values.
const std::string kCurrentCsv[] = {
    kCurrentHeader +
        "2024,03,01,002,01,79845123,C,PEÑA ÁLVAREZ JOSÉ,30,1300000,1300000,16,208000\n"
        "2024,03,01,002,02,52111222,C,NÚÑEZ DÍAZ MARÍA,30,2100000,2340000,16,374400\n"
        "2024,03,01,002,01,33000999,C,OSPINA RUBÉN,15,1800000,900000,16,144000\n",
    kCurrentHeader +
        "2024,03,01,002,01,79845123,C,PEÑA ÁLVAREZ JOSÉ,30,1300000,1400000,16,224000\n"
        "2024,03,01,003,01,41000111,C,GÓMEZ LUIS,30,900000,900000,16,144000\n",
    kCurrentHeader +
        "2024,03,01,002,01,33000999,C,OSPINA RUBÉN,30,1800000,1800000,16,288000\n"
        "2024,04,02,001,01,60000001,C,RUIZ ANA,30,1000000,1000000,16,160000\n"
        "2024,04,02,001,01,60000002,C,ROJAS ELENA,30,1100000,1100000,16,176000\n",
};

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void RemoveWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path + suffix);
}

// One command under faults, and what may be left after it.
struct Subject {
  std::string name;
  std::function<void()> restore;        // the files as before the command
  std::vector<std::string> args;        // of ampgen
  std::vector<std::string> rerun;       // the run without a fault afterwards
  std::string target;                   // the record file the command writes
  std::set<std::string> after_failure;  // the target's states that a failure may leave
  std::string after_success;
  fs::path directory;
  std::set<std::string> names;  // what the directory holds after the rerun
};

std::string Shown(const std::string& text) { return text.size() > 600 ? text.substr(0, 600) + "..." : text; }

// Every N of a call up to `count`, or, when there are more than `limit`, the
// first, the last and others drawn at random.
std::vector<std::int64_t> Positions(std::int64_t count, int limit, std::mt19937_64& random) {
  std::vector<std::int64_t> all;
  for (std::int64_t n = 1; n <= count; ++n) all.push_back(n);
  if (count <= limit) return all;
  std::vector<std::int64_t> chosen{1, count};
  std::vector<std::int64_t> middle(all.begin() + 1, all.end() - 1);
  std::shuffle(middle.begin(), middle.end(), random);
  chosen.insert(chosen.end(), middle.begin(), middle.begin() + (limit - 2));
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// What the faulted runs of one subject came to.
struct Tally {
  int runs = 0, refused = 0, succeeded = 0, not_reached = 0;
  std::vector<std::string> failures;
};

// What is wrong with the run under a fault and the file it left; empty
// when nothing is.
std::string WhatTheFaultedRunDidWrong(const Subject& s, const testsupport::CommandResult& r, Tally& tally) {
  const std::string state = RecordFileState(s.target);
  if (r.exit_code == 0) {
    ++tally.succeeded;
    if (state != s.after_success) return "succeeded with other records:\n" + Shown(state);
  } else if (r.exit_code == 1) {
    ++tally.refused;
    if (r.err.empty()) return "exit 1 without a message";
    if (!s.after_failure.contains(state))
      return "failed, leaving a state that is no whole number of input files:\n" + Shown(state);
  } else {
    return "exit code " + std::to_string(r.exit_code);
  }
  if (!fs::exists(s.target)) return "";
  if (const auto check = IntegrityCheck(s.target); check != "ok") return "integrity check: " + check;
  return "";
}

// What is wrong with the run without a fault afterwards; empty when nothing is.
std::string WhatTheRerunDidWrong(const Subject& s) {
  const auto again = Ampgen(s.rerun);
  if (again.exit_code != 0)
    return "the rerun without a fault failed (" + std::to_string(again.exit_code) + "): " + again.err;
  if (const auto final_state = RecordFileState(s.target); final_state != s.after_success)
    return "the rerun without a fault left other records:\n" + Shown(final_state);
  const auto names = DirectoryNames(s.directory);
  if (names == s.names) return "";
  std::string problem = "the rerun left beside it:";
  for (const auto& entry : names)
    if (!s.names.contains(entry)) problem += " " + entry;
  return problem;
}

void RunWithFault(const Subject& s, const Fault& fault, Tally& tally) {
  s.restore();
  Counts seen;
  const auto r = AmpgenWithFault(s.args, fault, seen);
  ++tally.runs;
  if (seen.failed == 0) ++tally.not_reached;
  std::string problem = WhatTheFaultedRunDidWrong(s, r, tally);
  if (problem.empty()) problem = WhatTheRerunDidWrong(s);
  if (!problem.empty())
    tally.failures.push_back(s.name + " with " + FaultText(fault) + ": " + problem +
                             "\n  its messages: " + Shown(r.err));
}

void RunUnderFaults(const Subject& s) {
  const auto start = NowNs();
  const std::uint64_t seed = SuiteSeed();
  std::mt19937_64 random(seed);
  const int limit = CountFromEnvironment("AMPGEN_FAULT_POSITIONS", kSanitized ? 6 : 1000);

  s.restore();
  Counts counts;
  const auto clean = AmpgenWithFault(s.args, std::nullopt, counts);
  ASSERT_EQ(0, clean.exit_code) << clean.err;
  ASSERT_EQ(s.after_success, RecordFileState(s.target));

  Tally tally;
  std::string plan;
  for (const Call call : kCalls) {
    const auto positions = Positions(counts[call], limit, random);
    plan +=
        " " + std::string(CallName(call)) + " " + std::to_string(positions.size()) + "/" + std::to_string(counts[call]);
    for (const bool persistent : {false, true})
      for (const std::int64_t n : positions)
        RunWithFault(s, {call, n, persistent, (n + (persistent ? 1 : 0)) % 2 == 0}, tally);
  }
  std::printf(
      "I/O faults, %s: %d runs (calls tried/made:%s), %d refused, %d succeeded, %d never reached the "
      "fault; seed %llu (AMPGEN_TEST_SEED), %d positions a call at most (AMPGEN_FAULT_POSITIONS); %.1f s\n",
      s.name.c_str(), tally.runs, plan.c_str(), tally.refused, tally.succeeded, tally.not_reached,
      static_cast<unsigned long long>(seed), limit, SecondsSince(start));
  std::string shown;
  for (std::size_t i = 0; i < tally.failures.size() && i < 8; ++i) shown += tally.failures[i] + "\n";
  EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " of " << tally.runs << " runs went wrong (seed "
                                      << seed << "), the first:\n"
                                      << shown;
}

// The input files of the consolidation, and every state the comparison file
// can be in after a whole number of them, made by the shipped program.
class ConsolidationUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir.file("in.csv"), kPreviousCsv);
    ASSERT_EQ(0, Ampgen({"import", "previous", dir.file("in.csv"), previous}).exit_code);
    for (int i = 0; i < 3; ++i) {
      WriteText(dir.file("in.csv"), kCurrentCsv[i]);
      ASSERT_EQ(0, Ampgen({"import", "current", dir.file("in.csv"), current[i]}).exit_code);
    }
    fs::remove(dir.file("in.csv"));
    ASSERT_EQ(0, Ampgen({"consolidate", "--data", dir.path().string(), "--previous", previous}).exit_code);
    fs::copy_file(comparison, pristine.file("AMP.dat"));
    for (const bool from_previous : {true, false}) {
      for (int subset = 0; subset < 8; ++subset) {
        Restore(from_previous);
        std::vector<std::string> args{"consolidate", "--data", dir.path().string(), "--keep"};
        for (int i = 0; i < 3; ++i)
          if (subset & (1 << i)) args.push_back(current[i]);
        if (args.size() > 4) {
          ASSERT_EQ(0, Ampgen(args).exit_code);
        }
        const std::string state = RecordFileState(comparison);
        (from_previous ? on_previous : on_empty).insert(state);
        if (subset == 0 && from_previous) before_run = state;
        if (subset == 7) (from_previous ? all_on_previous : all_on_empty) = state;
      }
    }
    on_empty.insert(kAbsent);
    on_empty.insert("AMP\n");  // created, or emptied, and no file merged yet
    Restore(true);
  }

  // The comparison file as the previous-format run left it, or none.
  void Restore(bool previous_run) {
    RemoveWithCompanions(comparison);
    RemoveWithCompanions(comparison + ".anterior");
    if (previous_run) fs::copy_file(pristine.file("AMP.dat"), comparison);
  }

  Subject Consolidation(const std::string& name, const std::string& answer, bool previous_run) {
    Subject s;
    s.name = name;
    s.restore = [this, previous_run] { Restore(previous_run); };
    s.args = {"consolidate", "--data", dir.path().string()};
    if (!answer.empty()) s.args.push_back(answer);
    s.args.insert(s.args.end(), std::begin(current), std::end(current));
    s.rerun = s.args;
    if (answer.empty()) s.rerun.insert(s.rerun.begin() + 3, "--keep");
    s.target = comparison;
    s.directory = dir.path();
    s.names = {"AMP.dat", "amv01002.dat", "amn01002.dat", "amn01003.dat", "amn02001.dat"};
    return s;
  }

  testsupport::TempDir dir, pristine;
  const std::string previous = dir.file("amv01002.dat");
  const std::string current[3] = {dir.file("amn01002.dat"), dir.file("amn01003.dat"), dir.file("amn02001.dat")};
  const std::string comparison = dir.file("AMP.dat");
  std::set<std::string> on_previous, on_empty;
  std::string before_run, all_on_previous, all_on_empty;
};

TEST_F(ConsolidationUnderFaults, MergingIntoAnExistingComparisonFile) {
  auto s = Consolidation("consolidate --keep", "--keep", true);
  s.after_failure = on_previous;
  s.after_success = all_on_previous;
  RunUnderFaults(s);
}

TEST_F(ConsolidationUnderFaults, EmptyingTheComparisonFileFirst) {
  auto s = Consolidation("consolidate --delete", "--delete", true);
  s.names.insert("AMP.dat.anterior");  // the rows emptied, kept
  s.after_failure = on_empty;
  s.after_failure.insert(before_run);  // failed before it was emptied
  s.after_success = all_on_empty;
  RunUnderFaults(s);
}

TEST_F(ConsolidationUnderFaults, CreatingTheComparisonFile) {
  auto s = Consolidation("consolidate (new comparison file)", "", false);
  s.after_failure = on_empty;
  s.after_success = all_on_empty;
  RunUnderFaults(s);
}

class ImportUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir.file("old.csv"), kCurrentCsv[1]);
    ASSERT_EQ(0, Ampgen({"import", "current", dir.file("old.csv"), pristine.file("amn.dat")}).exit_code);
    fs::remove(dir.file("old.csv"));
    WriteText(csv, kCurrentCsv[0] + kCurrentCsv[2].substr(kCurrentHeader.size()));
    const auto made = Ampgen({"import", "current", csv, pristine.file("new.dat")});
    ASSERT_EQ(0, made.exit_code) << made.err;
    old_state = RecordFileState(pristine.file("amn.dat"));
    new_state = RecordFileState(pristine.file("new.dat"));
  }

  Subject Import(const std::string& name, bool replace) {
    Subject s;
    s.name = name;
    s.restore = [this, replace] {
      for (const auto& n : DirectoryNames(dir.path()))
        if (n != "in.csv") fs::remove(dir.file(n));
      if (replace) fs::copy_file(pristine.file("amn.dat"), target);
    };
    s.args = {"import", "current", csv, target};
    if (replace) s.args.push_back("--replace");
    s.rerun = {"import", "current", csv, target, "--replace"};
    s.target = target;
    s.after_failure = {replace ? old_state : kAbsent};
    s.after_success = new_state;
    s.directory = dir.path();
    s.names = {"in.csv", "amn01002.dat"};
    return s;
  }

  testsupport::TempDir dir, pristine;
  const std::string csv = dir.file("in.csv");
  const std::string target = dir.file("amn01002.dat");
  std::string old_state, new_state;
};

TEST_F(ImportUnderFaults, MakingANewFile) { RunUnderFaults(Import("import", false)); }

TEST_F(ImportUnderFaults, ReplacingAFile) { RunUnderFaults(Import("import --replace", true)); }

}  // namespace
}  // namespace faults
