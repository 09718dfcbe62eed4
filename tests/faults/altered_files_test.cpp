// File systems that cannot do what the program relies on, played by the
// test build of `ampgen` over an altered file system (altered_files.h).
// Where every directory sync fails, a command that gives a file its name
// cannot know that the name lasts a power cut: each fails, says which
// directory and why, and says nothing of a success.
#include <gtest/gtest.h>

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
  const std::vector<std::string> emptying = {"consolidate",    "--data",        "e",
                                             "--delete",       "--auto",        "s/amv01003.dat",
                                             "s/amn01003.dat"};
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
  const auto run = AmpgenOnAlteredFiles({"sample", "--data", "office/new", "--employees", "5"},
                                        "dirsync-fails=office", dir.path().string());
  EXPECT_EQ(1, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.err.find("directory office could not be")) << run.err;
  EXPECT_EQ(std::string::npos, run.out.find("Sample data in")) << run.out;
}

}  // namespace
}  // namespace faults
