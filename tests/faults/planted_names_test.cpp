// Names planted in a data directory that another user may write: the
// temporary names that earlier versions foresaw (".ampgen-new-PID-N", for
// the very process about to run, N from 0 to 3), and the target itself.
// Each plant is a link to a victim file, a link to a path that does not
// exist, or an empty file of another user (nobody) that anyone may write.
// Every command that writes must leave the victim and the planted file as
// they were and make nothing elsewhere; it either succeeds with a sound
// result that its own user owns, or refuses with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

enum class Plant { kLinkToVictim, kDanglingLink, kForeignFile, kTargetLinkToVictim, kTargetDanglingLink };

const char* Describe(Plant p) {
  switch (p) {
    case Plant::kLinkToVictim:
      return "links to the victim at the temporary names";
    case Plant::kDanglingLink:
      return "links to nowhere at the temporary names";
    case Plant::kForeignFile:
      return "nobody's files at the temporary names";
    case Plant::kTargetLinkToVictim:
      return "the target a link to the victim";
    case Plant::kTargetDanglingLink:
      return "the target a link to nowhere";
  }
  return "";
}

bool AtTarget(Plant p) { return p == Plant::kTargetLinkToVictim || p == Plant::kTargetDanglingLink; }

// A command that writes into the directory "d" of its case, run from the
// case's directory; SOURCE stands for the directory of the inputs.
struct Command {
  const char* what;
  std::vector<std::string> args;
  std::string target;             // in "d"
  bool record_file;               // else a CSV or a workbook
  bool comparison_first = false;  // d/AMP.dat made before the plants
};

std::vector<Command> Commands() {
  return {
      {"consolidate", {"consolidate", "--data", "d", "--keep", "SOURCE/amn01002.dat"}, "AMP.dat", true},
      {"consolidate --delete",
       {"consolidate", "--data", "d", "--delete", "SOURCE/amn01002.dat"},
       "AMP.dat",
       true,
       true},
      {"import", {"import", "current", "SOURCE/in.csv", "d/x.dat"}, "x.dat", true},
      {"copy", {"copy", "SOURCE/amn01002.dat", "d/x.dat"}, "x.dat", true},
      {"copy --replace", {"copy", "--replace", "SOURCE/amn01002.dat", "d/x.dat"}, "x.dat", true},
      {"sample", {"sample", "--data", "d", "--employees", "3"}, "amn01002.dat", true},
      {"report --xlsx", {"report", "SOURCE/AMP.dat", "--xlsx", "d/out.xlsx"}, "out.xlsx", false},
      {"export --output", {"export", "SOURCE/amn01002.dat", "--output", "d/out.csv"}, "out.csv", false},
      {"export --output --replace",
       {"export", "SOURCE/amn01002.dat", "--output", "d/out.csv", "--replace"},
       "out.csv",
       false},
  };
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The shell line that plants, then becomes `ampgen`: "$$" is the process
// about to run.
std::string PlantingLine(Plant plant, const Command& c, const fs::path& dir, const std::string& source) {
  std::string plants = "cd " + Quoted(dir.string()) + " && ";
  auto plant_at = [&](const std::string& name) {
    switch (plant) {
      case Plant::kLinkToVictim:
      case Plant::kTargetLinkToVictim:
        plants += "ln -sfn \"$PWD/victim\" " + name + " && ";
        break;
      case Plant::kDanglingLink:
      case Plant::kTargetDanglingLink:
        plants += "ln -sfn \"$PWD/nowhere\" " + name + " && ";
        break;
      case Plant::kForeignFile:
        plants += ": > " + name + " && chown 65534:65534 " + name + " && chmod 666 " + name + " && ";
        break;
    }
  };
  if (AtTarget(plant)) {
    plant_at("d/" + c.target);
  } else {
    for (int n = 0; n < 4; ++n) plant_at("\"d/.ampgen-new-$$-" + std::to_string(n) + "\"");
  }
  std::string line = plants + "exec " + Quoted(AMPGEN_PROGRAM);
  for (std::string a : c.args) {
    if (a.rfind("SOURCE", 0) == 0) a.replace(0, 6, source);
    line += " " + Quoted(a);
  }
  return line;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What is wrong with a result that the command says it made.
std::string Unsound(const Command& c, const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return "no result";
  if (!S_ISREG(st.st_mode)) return "the result is no plain file";
  if (st.st_uid != ::geteuid()) return "the result belongs to user " + std::to_string(st.st_uid);
  if (c.record_file) {
    const std::string state = RecordFileState(target.string());
    return state.rfind("unreadable", 0) == 0 || std::count(state.begin(), state.end(), '\n') < 2 ? state : "";
  }
  const std::string text = Contents(target);
  const bool whole = target.extension() == ".xlsx" ? text.rfind("PK", 0) == 0 : text.rfind("ANO,", 0) == 0;
  return whole ? "" : "the result is not whole";
}

// What is wrong after one command, given the names planted in "d".
std::string Check(Plant plant, const Command& c, const fs::path& dir, const testsupport::CommandResult& r) {
  if (Contents(dir / "victim") != "" || !fs::is_regular_file(fs::symlink_status(dir / "victim")))
    return "the victim was written";
  if (fs::exists(fs::symlink_status(dir / "nowhere"))) return "a file was made where the dangling link leads";
  if (DirectoryNames(dir) != std::set<std::string>{"d", "victim"}) return "something was made beside the directory";
  for (const auto& name : DirectoryNames(dir / "d")) {
    const fs::path path = dir / "d" / name;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    const bool planted = S_ISLNK(st.st_mode) || st.st_uid == kNobody;
    if (planted && st.st_uid == kNobody && st.st_size != 0) return "the planted file " + name + " was written";
    if (!planted && name.front() == '.') return "left " + name;
  }
  if (AtTarget(plant)) {
    if (r.exit_code != 1) return "took a link for its target: exit " + std::to_string(r.exit_code) + " " + r.err;
    if (r.err.find("symbolic link") == std::string::npos)
      return "refused without saying the target is a link: " + r.err;
    return fs::is_symlink(dir / "d" / c.target) ? "" : "the planted link is gone";
  }
  if (r.exit_code != 0) return "failed: " + r.err;
  return Unsound(c, dir / "d" / c.target);
}

class PlantedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", source, "--employees", "3"}).exit_code);
    ASSERT_EQ(0, Ampgen({"export", source + "/amn01002.dat", "--output", source + "/in.csv"}).exit_code);
    ASSERT_EQ(0, Ampgen({"consolidate", "--data", source, "--keep", source + "/amn01002.dat"}).exit_code);
  }

  testsupport::TempDir inputs, cases;
  const std::string source = inputs.path().string();
};

TEST_F(PlantedNames, NeitherLeadAnyCommandElsewhereNorBecomeItsResult) {
  const auto start = NowNs();
  std::vector<std::string> failures;
  int runs = 0, held = 0;
  for (const Plant plant : {Plant::kLinkToVictim, Plant::kDanglingLink, Plant::kForeignFile, Plant::kTargetLinkToVictim,
                            Plant::kTargetDanglingLink}) {
    // Only root can give a file to another user.
    if (plant == Plant::kForeignFile && ::geteuid() != 0) continue;
    for (const auto& c : Commands()) {
      const fs::path dir = cases.path() / ("case" + std::to_string(runs++));
      fs::create_directories(dir / "d");
      std::ofstream(dir / "victim").close();
      if (c.comparison_first) {
        ASSERT_EQ(
            0, Ampgen({"consolidate", "--data", (dir / "d").string(), "--keep", source + "/amn01002.dat"}).exit_code);
      }
      const auto r = testsupport::RunCommand({"/bin/bash", "-c", PlantingLine(plant, c, dir, source)});
      const std::string problem = Check(plant, c, dir, r);
      if (problem.empty()) ++held;
      else failures.push_back(std::string(c.what) + ", " + Describe(plant) + ": " + problem);
    }
  }
  std::printf("Planted names: %d commands run with a plant, %d held; %.1f s\n", runs, held, SecondsSince(start));
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " went wrong:\n" << shown;
}

}  // namespace
}  // namespace faults
