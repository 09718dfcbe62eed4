// File systems that cannot do what the program relies on, played by the
// test build of `ampgen` over an altered file system (altered_files.h).
// Where every directory sync fails, a command that gives a file its name
// cannot know that the name lasts a power cut: each fails, says which
// directory and why, and says nothing of a success. Where two names cannot
// be exchanged in one step (NFS, SMB), a restore killed after any of its
// steps loses no rows: the next writing run leaves them, and the next
// restore finishes the one killed. And the lock of one run at a time has
// its mode from the moment it has its name: a run killed as it gives it
// leaves none that the group's other clerks cannot open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// Sample files in s/, an empty data directory e/, a CSV to import.
void Prepare(const std::string& here) {
  ASSERT_EQ(0, Ampgen({"sample", "--data", "s", "--employees", "20"}, here).exit_code);
  fs::create_directory(fs::path(here) / "e");
  const auto exported = Ampgen({"export", "--output", "current.csv", "s/amn01002.dat"}, here);
  ASSERT_EQ(0, exported.exit_code) << exported.err;
}

struct DirectorySyncCase {
  std::string name;
  std::vector<std::vector<std::string>> before;  // run by the shipped program
  std::vector<std::string> args;
  std::string directory;  // whose sync fails
  std::string success;    // what the command says when it did its work
};

TEST(AlteredFilesTest, EveryCommandThatNamesAFileFailsWhenItsDirectoryCannotBeSynced) {
  const std::vector<std::string> first = {"consolidate", "--data", "e", "--auto", "s/amv01002.dat", "s/amn01002.dat"};
  const std::vector<std::string> emptying = {"consolidate",    "--data",        "e", "--delete", "--auto",
                                             "s/amv01003.dat", "s/amn01003.dat"};
  const std::vector<DirectorySyncCase> cases = {
      {"sample into a new directory", {}, {"sample", "--data", "n", "--employees", "5"}, ".", "Sample data in"},
      {"import", {}, {"import", "current", "current.csv", "s/amn09009.dat"}, "s", "records in the"},
      {"export --output", {}, {"export", "--output", "out.csv", "s/amv01002.dat"}, ".", ""},
      {"consolidate into a new comparison file", {}, first, "e", "2 files done"},
      {"consolidate --delete", {first}, emptying, "e", "rows are in"},
      {"restore", {first, emptying}, {"restore", "--data", "e"}, "e", "put back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string here = dir.path().string();
    ASSERT_NO_FATAL_FAILURE(Prepare(here));
    for (const auto& args : c.before) ASSERT_EQ(0, Ampgen(args, here).exit_code);
    const auto run = AmpgenOnAlteredFiles(c.args, "dirsync-fails", here);
    EXPECT_EQ(1, run.exit_code) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.err.find("directory " + c.directory + " could not be")) << run.err;
    if (!c.success.empty()) {
      EXPECT_EQ(std::string::npos, run.out.find(c.success)) << run.out;
      EXPECT_EQ(std::string::npos, run.err.find(c.success)) << run.err;
    }
  }
}

// A directory that sample makes, and the one it makes it in: the new
// directory's name must last a power cut too.
TEST(AlteredFilesTest, SampleSyncsTheDirectoryItMakesANewOneIn) {
  testsupport::TempDir dir;
  fs::create_directory(dir.file("office"));
  const auto run = AmpgenOnAlteredFiles({"sample", "--data", "office/new", "--employees", "5"}, "dirsync-fails=office",
                                        dir.path().string());
  EXPECT_EQ(1, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.err.find("directory office could not be")) << run.err;
  EXPECT_EQ(std::string::npos, run.out.find("Sample data in")) << run.out;
}

// A comparison file and its copy, of different rows, in e/.
void PrepareCopy(const std::string& here) {
  ASSERT_NO_FATAL_FAILURE(Prepare(here));
  ASSERT_EQ(0, Ampgen({"consolidate", "--data", "e", "--auto", "s/amv01002.dat", "s/amn01002.dat"}, here).exit_code);
  ASSERT_EQ(
      0,
      Ampgen({"consolidate", "--data", "e", "--delete", "--auto", "s/amv02001.dat", "s/amn02001.dat"}, here).exit_code);
}

std::string Rows(const std::string& here, const std::string& name) {
  const auto exported = Ampgen({"export", name}, here);
  return exported.exit_code == 0 ? exported.out : "unreadable: " + exported.err;
}

TEST(AlteredFilesTest, ARestoreKilledAfterAnyStepWithoutExchangeLosesNoRows) {
  // The renames of a restore without an exchange: the copy's file takes the
  // name, then the comparison file's the copy's; 0 is a run not killed.
  for (const int kill_after : {0, 1, 2}) {
    SCOPED_TRACE("killed after rename " + std::to_string(kill_after));
    testsupport::TempDir dir;
    const std::string here = dir.path().string();
    ASSERT_NO_FATAL_FAILURE(PrepareCopy(here));
    const std::string comparison = Rows(here, "e/AMP.dat"), copy = Rows(here, "e/AMP.dat.anterior");
    ASSERT_NE(comparison, copy);
    const std::string alterations =
        "no-exchange" + (kill_after > 0 ? ",die-after-rename=" + std::to_string(kill_after) : "");
    const auto killed = AmpgenOnAlteredFiles({"restore", "--data", "e"}, alterations, here);
    EXPECT_EQ(kill_after > 0 ? 137 : 0, killed.exit_code) << killed.err;
    // A writing run in the directory clears what dead runs left there.
    ASSERT_EQ(0, Ampgen({"import", "current", "current.csv", "e/amn09009.dat"}, here).exit_code);
    if (kill_after > 0) {
      const auto again = Ampgen({"restore", "--data", "e"}, here);
      EXPECT_EQ(0, again.exit_code) << again.err;
      EXPECT_NE(std::string::npos, again.out.find("put back")) << again.out;
    }
    const std::string now_comparison = Rows(here, "e/AMP.dat"), now_copy = Rows(here, "e/AMP.dat.anterior");
    // Each set of rows under one of the two names; restored once, except
    // where the killed run had ended all its steps and the second undid it.
    const bool restored = now_comparison == copy && now_copy == comparison;
    const bool undone = kill_after == 2 && now_comparison == comparison && now_copy == copy;
    EXPECT_TRUE(restored || undone);
    EXPECT_EQ(DirectoryNames(fs::path(here) / "e"),
              (std::set<std::string>{"AMP.dat", "AMP.dat.anterior", "amn09009.dat"}));
  }
}

TEST(AlteredFilesTest, TheRunLockHasItsModeFromTheMomentItHasItsName) {
  testsupport::TempDir dir;
  const std::string here = dir.path().string();
  ASSERT_NO_FATAL_FAILURE(Prepare(here));
  const auto killed =
      AmpgenOnAlteredFiles({"consolidate", "--data", "e", "--auto", "s/amn01002.dat"}, "die-at-change-mode", here);
  ASSERT_EQ(137, killed.exit_code) << killed.err;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const fs::path lock = fs::path(here) / "e" / ".ampgen-lock";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(lock, ec))) {
    const auto mode = static_cast<mode_t>(fs::status(lock).permissions());
    EXPECT_EQ(0660 & ~mask, mode) << std::oct << mode;
  }
  // The next run clears what the killed one left, and takes the lock.
  const auto again = Ampgen({"consolidate", "--data", "e", "--auto", "s/amn01002.dat"}, here);
  EXPECT_EQ(0, again.exit_code) << again.err;
  EXPECT_EQ(DirectoryNames(fs::path(here) / "e"), (std::set<std::string>{"AMP.dat"}));
}

}  // namespace
}  // namespace faults
