// A power cut at every sync point of one run of each writing command, in
// every way power_cuts.h makes: each state must hold the old state or one the
// program committed (the comparison file as it was or after some whole input
// file, a file made whole or not there), every input as it was, no file
// that the program's own readers call damaged, and after the last call the
// final state. A second run of the command in that state must then end in the
// final state too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/files/file_system_override.h"
#include "records/layouts/amp_record.h"
#include "records/record_file.h"
#include "tests/faults/fault_programs.h"
#include "tests/faults/power_cuts.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// The sample every case starts from: a few hundred records in six files.
const std::vector<std::string> kSample{"sample", "--data", ".", "--employees", "120", "--seed", "3"};
const std::vector<std::string> kCurrent{"amn01002.dat", "amn01003.dat", "amn02001.dat"};
const std::vector<std::string> kPrevious{"amv01002.dat", "amv01003.dat", "amv02001.dat"};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool IsRecordFileName(const std::string& name) {
  return name.front() != '.' && (name.ends_with(".dat") || name.ends_with(".anterior") || name.ends_with(".swap"));
}

// Reads a little-endian number of `size` bytes at `at`.
std::uint32_t LittleEndian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// A whole workbook's parts with their unpacked sizes, from its zip
// directory; empty when the directory does not close the file. The packed
// sizes would not do: the workbook holds the time it was made, and a second
// run packs other digits into a byte more or less.
std::string PartsOfWorkbook(const std::string& bytes) {
  constexpr std::size_t kEnd = 22, kEntry = 46;
  if (bytes.size() < kEnd || bytes.compare(bytes.size() - kEnd, 4, "PK\x05\x06") != 0) return "";
  const std::size_t entries = LittleEndian(bytes, bytes.size() - kEnd + 10, 2);
  std::size_t at = LittleEndian(bytes, bytes.size() - kEnd + 16, 4);
  std::string parts;
  for (std::size_t i = 0; i < entries; ++i) {
    if (at + kEntry > bytes.size() || bytes.compare(at, 4, "PK\x01\x02") != 0) return "";
    const std::size_t name = LittleEndian(bytes, at + 28, 2), extra = LittleEndian(bytes, at + 30, 2),
                      comment = LittleEndian(bytes, at + 32, 2);
    parts += bytes.substr(at + kEntry, name) + " " + std::to_string(LittleEndian(bytes, at + 24, 4)) + "; ";
    at += kEntry + name + extra + comment;
  }
  return parts;
}

// What a reader finds under the name: a record file's records, read by the
// program's own reader; a workbook's parts and their unpacked sizes, or that
// its zip directory does not close it; any other file's bytes.
std::string View(const fs::path& directory, const std::string& name) {
  const fs::path path = directory / name;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return kAbsent;
  if (IsRecordFileName(name)) return RecordFileState(path.string());
  const std::string bytes = ReadAll(path);
  if (name.ends_with(".xlsx")) {
    const std::string parts = PartsOfWorkbook(bytes);
    return parts.empty() ? "workbook of " + std::to_string(bytes.size()) + " bytes, not closed" : "workbook: " + parts;
  }
  return bytes;
}

using Views = std::vector<std::string>;

Views ViewsOf(const fs::path& directory, const std::vector<std::string>& names) {
  Views views;
  for (const auto& name : names) views.push_back(View(directory, name));
  return views;
}

// A view in a line: its first line and how many lines follow.
std::string Shown(const Views& views) {
  std::string shown;
  for (const auto& v : views) {
    const auto lines = std::count(v.begin(), v.end(), '\n');
    shown +=
        "[" + v.substr(0, v.find('\n')).substr(0, 120) + (lines > 1 ? " +" + std::to_string(lines - 1) : "") + "] ";
  }
  return shown;
}

testsupport::CommandResult AmpgenIn(const fs::path& directory, const std::vector<std::string>& args) {
  return Ampgen(args, directory.string());
}

void CopyDirectory(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

struct Case {
  std::string what;
  std::function<void(const fs::path&)> prepare;  // the directory before the run
  std::vector<std::string> args;                 // run in the directory
  std::vector<std::string> watched;              // the files the command writes
  std::vector<std::string> inputs;               // to be left as they were
  // The views that the program commits on its way, the old one first; the
  // final one, the recorded run's own, is added.
  std::function<std::vector<Views>(const fs::path& before)> committed;
  bool each_file_alone = false;   // the watched files are made one by one: each absent or final
  std::size_t rerun_watched = 0;  // how many watched files a second run leaves final (0: all)
  bool rerun_when_final = true;   // false where a second run undoes the first (restore)
  // The second run's arguments, when they differ: a comparison file that
  // the cut left with rows makes consolidate ask whether to keep them.
  std::vector<std::string> rerun_args = {};
  // Done to the recorded run's copy of the directory alone, for what a copy
  // does not keep (a second name of a file).
  std::function<void(const fs::path&)> before_recorded_run = {};
  bool no_exchange = false;  // the recorded run's file system cannot exchange two names
};

// The views after running `args` in a copy of `before`.
Views ViewsAfter(const fs::path& before, const std::vector<std::vector<std::string>>& runs,
                 const std::vector<std::string>& watched) {
  testsupport::TempDir scratch;
  const fs::path copy = scratch.path() / "d";
  CopyDirectory(before, copy);
  for (const auto& args : runs) {
    const auto r = AmpgenIn(copy, args);
    EXPECT_EQ(0, r.exit_code) << r.err;
  }
  return ViewsOf(copy, watched);
}

class PowerCutSuite {
 public:
  explicit PowerCutSuite(const Case& c) : c_(c) {}

  void Run() {
    const auto start = NowNs();
    testsupport::TempDir root;
    const fs::path before = root.path() / "before", run = root.path() / "run";
    fs::create_directories(before);
    c_.prepare(before);
    committed_ = c_.committed(before);
    inputs_ = ViewsOf(before, c_.inputs);
    CopyDirectory(before, run);
    if (c_.before_recorded_run) c_.before_recorded_run(run);
    const PowerCuts cuts(run);
    const std::string log = (root.path() / "power.log").string();
    std::vector<std::string> argv{"env", "-C", run.string(), AMPGEN_POWER_PROGRAM};
    argv.insert(argv.end(), c_.args.begin(), c_.args.end());
    std::vector<std::string> environment{"AMPGEN_POWER_LOG=" + log, "AMPGEN_POWER_DIR=" + run.string()};
    if (c_.no_exchange) environment.push_back("AMPGEN_POWER_NO_EXCHANGE=1");
    const auto recorded = testsupport::RunCommand(argv, "", environment);
    ASSERT_EQ(0, recorded.exit_code) << recorded.err;
    final_ = ViewsOf(run, c_.watched);
    committed_.push_back(final_);
    const PowerCutStates states = cuts.StatesAfter(log);
    int held = 0;
    const fs::path at = root.path() / "state";
    for (const DiskState& state : states.states) {
      fs::remove_all(at);
      fs::create_directories(at);
      state.WriteInto(at);
      if (const char* keep = std::getenv("AMPGEN_POWER_KEEP_STATES")) {
        // Each state as it was made, to look into by hand.
        const fs::path kept = fs::path(keep) / (std::to_string(&state - states.states.data()) + " " + state.how);
        CopyDirectory(at, kept);
      }
      const std::string wrong = Wrong(state, at);
      if (wrong.empty()) {
        ++held;
      } else if (++failures_ <= 3) {
        ADD_FAILURE() << c_.what << ": a power cut " << (state.after_run ? "after the run" : "before sync point ")
                      << (state.after_run ? "" : std::to_string(state.sync_point)) << " (" << state.how << ") leaves "
                      << wrong;
      }
    }
    std::printf("Power cuts of %s: %d sync points, %d states tried, %zu distinct, %d held; %.1f s\n", c_.what.c_str(),
                states.sync_points, states.tried, states.states.size(), held, SecondsSince(start));
    EXPECT_GT(states.sync_points, 0);
  }

 private:
  // What is wrong with the state in `directory`; empty when nothing is.
  std::string Wrong(const DiskState& state, const fs::path& directory) {
    const Views views = ViewsOf(directory, c_.watched);
    if (state.after_run && views != final_) return "after the final message " + Shown(views);
    if (c_.each_file_alone) {
      for (std::size_t i = 0; i < views.size(); ++i)
        if (views[i] != kAbsent && views[i] != final_[i]) return c_.watched[i] + " half made: " + Shown({views[i]});
    } else if (std::find(committed_.begin(), committed_.end(), views) == committed_.end()) {
      return "neither the old state nor one the program committed: " + Shown(views);
    }
    if (const Views inputs = ViewsOf(directory, c_.inputs); inputs != inputs_)
      return "an input changed: " + Shown(inputs);
    for (const auto& e : fs::directory_iterator(directory)) {
      const std::string name = e.path().filename().string();
      if (IsRecordFileName(name) && View(directory, name).starts_with("unreadable"))
        return name + " " + View(directory, name);
    }
    if (views == final_ && !c_.rerun_when_final) return {};
    const auto again = AmpgenIn(directory, c_.rerun_args.empty() ? c_.args : c_.rerun_args);
    const std::size_t n = c_.rerun_watched == 0 ? c_.watched.size() : c_.rerun_watched;
    const Views after = ViewsOf(directory, c_.watched);
    if (!std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(n), final_.begin()))
      return "a state whose second run ends in " + Shown(after) + "(" + again.err + ")";
    if (views != final_ && again.exit_code != 0) return "a state whose second run fails: " + again.err;
    return {};
  }

  const Case& c_;
  std::vector<Views> committed_;
  Views final_, inputs_;
  int failures_ = 0;
};

void Sample(const fs::path& directory) { ASSERT_EQ(0, AmpgenIn(directory, kSample).exit_code); }

std::vector<std::string> Consolidate(const std::vector<std::string>& options, const std::vector<std::string>& files) {
  std::vector<std::string> args{"consolidate", "--data", "."};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

// A comparison file of the previous format's rows.
void SampleWithComparison(const fs::path& directory) {
  Sample(directory);
  ASSERT_EQ(0, AmpgenIn(directory, Consolidate({"--previous"}, kPrevious)).exit_code);
}

// The comparison file's views after each whole input file, from `first`.
std::vector<Views> AfterEachFile(const fs::path& before, const std::vector<std::string>& options,
                                 std::vector<Views> first) {
  for (std::size_t n = 1; n < kCurrent.size(); ++n)
    first.push_back(ViewsAfter(before, {Consolidate(options, {kCurrent.begin(), kCurrent.begin() + n})}, {"AMP.dat"}));
  return first;
}

const std::string kEmptyComparison = std::string(records::kAmpLayout.name) + "\n";

void RunCase(const Case& c) { PowerCutSuite(c).Run(); }

TEST(PowerCuts, ConsolidateIntoAnAbsentComparisonFile) {
  Case c{"consolidate into an absent AMP.dat",
         Sample,
         Consolidate({}, kCurrent),
         {"AMP.dat"},
         kCurrent,
         [](const fs::path& before) {
           return AfterEachFile(before, {}, {{kAbsent}, {kEmptyComparison}});
         }};
  c.rerun_args = Consolidate({"--keep"}, kCurrent);
  RunCase(c);
}

TEST(PowerCuts, ConsolidateIntoAnEmptyComparisonFile) {
  const auto empty = [](const fs::path& directory) {
    Sample(directory);
    records::FileNameVariable name{};
    name.Assign((directory / "AMP.dat").string());
    records::RecordFile<records::AMP> file(name);
    ASSERT_TRUE(file.Open().ok());
    file.Close();
  };
  Case c{"consolidate into an empty AMP.dat (the fast path)",
         empty,
         Consolidate({}, kCurrent),
         {"AMP.dat"},
         kCurrent,
         [](const fs::path& before) { return AfterEachFile(before, {}, {{kEmptyComparison}}); }};
  c.rerun_args = Consolidate({"--keep"}, kCurrent);
  RunCase(c);
}

TEST(PowerCuts, ConsolidateIntoAFullComparisonFile) {
  RunCase({"consolidate into a full AMP.dat",
           SampleWithComparison,
           Consolidate({"--keep"}, kCurrent),
           {"AMP.dat"},
           kCurrent,
           [](const fs::path& before) { return AfterEachFile(before, {"--keep"}, {ViewsOf(before, {"AMP.dat"})}); }});
}

Case EmptyingFirst(const std::string& what) {
  Case c{what,
         SampleWithComparison,
         Consolidate({"--delete"}, kCurrent),
         {"AMP.dat", "AMP.dat.anterior"},
         kCurrent,
         [](const fs::path& before) {
           const std::string old = View(before, "AMP.dat");
           // The copy made before the file is emptied, then the empty file.
           std::vector<Views> views{{old, kAbsent}, {old, old}, {kEmptyComparison, old}};
           for (std::size_t n = 1; n < kCurrent.size(); ++n)
             views.push_back(ViewsAfter(before, {Consolidate({"--delete"}, {kCurrent.begin(), kCurrent.begin() + n})},
                                        {"AMP.dat", "AMP.dat.anterior"}));
           return views;
         }};
  c.rerun_watched = 1;  // a second emptying keeps what the first left
  return c;
}

TEST(PowerCuts, ConsolidateEmptyingTheComparisonFileFirst) {
  RunCase(EmptyingFirst("consolidate --delete, then the merge"));
}

// A comparison file with a second name cannot be replaced by a new empty
// one, which would not have it: it is emptied where it is.
TEST(PowerCuts, ConsolidateEmptyingAHardLinkedComparisonFileFirst) {
  Case c = EmptyingFirst("consolidate --delete of a hard-linked AMP.dat, then the merge");
  c.before_recorded_run = [](const fs::path& run) { fs::create_hard_link(run / "AMP.dat", run / "AMP.link"); };
  RunCase(c);
}

// The same emptying in this process, the file's library calls alone under
// the recorder: the commit that empties the file where it is must last a
// power cut by itself, whatever the program does next.
TEST(PowerCuts, AHardLinkedComparisonFileEmptiedWhereItIsStaysEmpty) {
  // First of all: the store's own VFS takes the default one below it once,
  // when it first opens a file, and the recorder must be under it then.
  InstallFaultVfs(std::nullopt);
  testsupport::TempDir root;
  const fs::path dir = root.path() / "d";
  fs::create_directories(dir);
  SampleWithComparison(dir);
  fs::create_hard_link(dir / "AMP.dat", dir / "AMP.link");
  const std::string old = View(dir, "AMP.dat");
  const PowerCuts cuts(dir);
  const std::string log = (root.path() / "log").string();
  {
    PowerRecorder recorder(log, dir.string());
    ObserveFiles(&recorder);
    platform::files::UseFileSystem(&recorder);
    records::FileNameVariable name{};
    name.Assign((dir / "AMP.dat").string());
    records::RecordFile<records::AMP> file(name);
    const records::Status emptied = file.EmptyKeeping((dir / "AMP.dat.anterior").string());
    platform::files::UseFileSystem(&platform::files::PosixFiles());
    ObserveFiles(nullptr);
    ASSERT_TRUE(emptied.ok()) << emptied.reason();
  }
  ASSERT_EQ(2, fs::hard_link_count(dir / "AMP.dat"));  // emptied where it is
  int after_run = 0;
  for (const DiskState& state : cuts.StatesAfter(log).states) {
    if (!state.after_run) continue;
    ++after_run;
    testsupport::TempDir at;
    state.WriteInto(at.path());
    const Views views = ViewsOf(at.path(), {"AMP.dat", "AMP.dat.anterior"});
    EXPECT_TRUE(views == Views({kEmptyComparison, old}))
        << "a power cut after the run (" << state.how << ") leaves " << Shown(views);
  }
  EXPECT_GT(after_run, 0);
}

TEST(PowerCuts, Restore) {
  const auto emptied = [](const fs::path& directory) {
    SampleWithComparison(directory);
    ASSERT_EQ(0, AmpgenIn(directory, Consolidate({"--delete"}, kCurrent)).exit_code);
  };
  Case c{"restore",
         emptied,
         {"restore", "--data", "."},
         {"AMP.dat", "AMP.dat.anterior"},
         kCurrent,
         [](const fs::path& before) {
           return std::vector<Views>{ViewsOf(before, {"AMP.dat", "AMP.dat.anterior"})};
         }};
  c.rerun_when_final = false;
  RunCase(c);
  // In three steps, each synced: the comparison file's rows wait under a
  // third name, from which the next restore puts them under the copy's.
  c.what = "restore without an exchange of names";
  c.no_exchange = true;
  c.watched.push_back("AMP.dat.anterior.swap");
  c.committed = [](const fs::path& before) {
    const Views old = ViewsOf(before, {"AMP.dat", "AMP.dat.anterior"});
    return std::vector<Views>{{old[0], old[1], kAbsent}, {old[0], old[1], old[0]}, {old[1], kAbsent, old[0]}};
  };
  RunCase(c);
}

TEST(PowerCuts, ImportCopyAndSample) {
  const auto with_csv = [](const fs::path& directory) {
    Sample(directory);
    ASSERT_EQ(0, AmpgenIn(directory, {"export", kCurrent[0], "-o", "in.csv"}).exit_code);
  };
  const auto absent = [](const fs::path&) { return std::vector<Views>{{kAbsent}}; };
  RunCase({"import", with_csv, {"import", "current", "in.csv", "amn09009.dat"}, {"amn09009.dat"}, {"in.csv"}, absent});
  RunCase({"copy", Sample, {"copy", kCurrent[0], "amn09009.dat"}, {"amn09009.dat"}, kCurrent, absent});
  std::vector<std::string> made = kPrevious;
  made.insert(made.end(), kCurrent.begin(), kCurrent.end());
  Case sample{
      "sample", [](const fs::path&) {}, kSample, made, {}, [](const fs::path&) { return std::vector<Views>{}; }};
  sample.each_file_alone = true;
  sample.args.push_back("--replace");  // a second run writes over what the first made
  RunCase(sample);
}

TEST(PowerCuts, ExportAndReport) {
  const auto absent = [](const fs::path&) { return std::vector<Views>{{kAbsent}}; };
  RunCase({"export --output",
           Sample,
           {"export", kCurrent[0], "--output", "out.csv", "--replace"},
           {"out.csv"},
           kCurrent,
           absent});
  RunCase({"report --xlsx",
           SampleWithComparison,
           {"report", "AMP.dat", "--xlsx", "out.xlsx", "--replace"},
           {"out.xlsx"},
           {"AMP.dat"},
           absent});
}

}  // namespace
}  // namespace faults
