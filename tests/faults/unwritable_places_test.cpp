// Places that cannot take what a command writes: a directory its user may
// not write (the user is nobody, the directory root's), and a disk without
// room (a file size limit). Every command that writes there fails with a
// reason in its own words that says what cannot be written, prints nothing
// of a library's own, and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  std::vector<std::string> args;  // SOURCE: the inputs' directory; OUT: the directory written
  const char* says;
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string Line(const Case& c, const std::string& program, const std::string& source, const std::string& out) {
  std::string line = Quoted(program);
  for (std::string a : c.args) {
    if (a.rfind("SOURCE", 0) == 0) a.replace(0, 6, source);
    if (a.rfind("OUT", 0) == 0) a.replace(0, 3, out);
    line += " " + Quoted(a);
  }
  return line;
}

// The program, the library it links and its catalogs, copied where nobody
// may reach them: the build may sit in a directory that only its owner may
// enter.
class ProgramNobodyReaches {
 public:
  ProgramNobodyReaches() {
    ::chmod(dir_.path().c_str(), 0755);
    for (const fs::path from : {AMPGEN_PROGRAM, AMPGEN_HOST_LIBRARY})
      fs::copy_file(from, dir_.path() / from.filename());
    fs::copy(fs::path(AMPGEN_PROGRAM).parent_path() / "locale", dir_.path() / "locale", fs::copy_options::recursive);
  }
  std::string program() const { return (dir_.path() / fs::path(AMPGEN_PROGRAM).filename()).string(); }
  // Before its link-time search path, which names the build.
  std::string library_path() const { return "LD_LIBRARY_PATH=" + dir_.path().string(); }

 private:
  testsupport::TempDir dir_;
};

class UnwritablePlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", source, "--employees", "300"}).exit_code);
    ASSERT_EQ(0, Ampgen({"export", source + "/amn01002.dat", "--output", source + "/in.csv"}).exit_code);
    ASSERT_EQ(0, Ampgen({"consolidate", "--data", source, "--keep", source + "/amn01002.dat"}).exit_code);
    ::chmod(source.c_str(), 0755);
    for (const auto& name : DirectoryNames(inputs.path())) ::chmod((inputs.path() / name).c_str(), 0644);
  }

  // What is wrong with how the command failed.
  static std::string Check(const Case& c, const testsupport::CommandResult& r, const fs::path& out,
                           const std::set<std::string>& before) {
    if (r.exit_code != 1) return "exit " + std::to_string(r.exit_code) + ": " + r.err;
    if (r.err.find(c.says) == std::string::npos) return "did not say \"" + std::string(c.says) + "\": " + r.err;
    if (r.err.find('[') != std::string::npos) return "printed a library's own words: " + r.err;
    if (DirectoryNames(out) != before) return "left files in the directory";
    return "";
  }

  testsupport::TempDir inputs, place;
  const std::string source = inputs.path().string();
};

TEST_F(UnwritablePlaces, ADirectoryItsUserMayNotWriteIsNamedAsTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as another user";
  const fs::path out = place.path();
  // The comparison file and the lock of one run at a time belong to nobody;
  // the directory does not.
  ASSERT_EQ(0, Ampgen({"consolidate", "--data", out.string(), "--keep", source + "/amn01002.dat"}).exit_code);
  std::ofstream(out / ".ampgen-lock").close();
  ::chmod((out / ".ampgen-lock").c_str(), 0666);
  ::chown((out / "AMP.dat").c_str(), 65534, 65534);
  ::chmod(out.c_str(), 0755);
  fs::create_directory(out / "new");
  const Case cases[] = {
      {"consolidate into a new comparison file",
       {"consolidate", "--data", "OUT/new", "SOURCE/amn01002.dat"},
       "cannot be created: its directory cannot be written (permission denied)"},
      {"consolidate into the comparison file",
       {"consolidate", "--data", "OUT", "--keep", "SOURCE/amn01002.dat"},
       "its directory, where the journal of its changes is kept, cannot be written (permission denied)"},
      {"import", {"import", "current", "SOURCE/in.csv", "OUT/x.dat"}, "its directory cannot be written"},
      {"copy", {"copy", "SOURCE/amn01002.dat", "OUT/x.dat"}, "its directory cannot be written"},
      {"sample", {"sample", "--data", "OUT", "--employees", "3"}, "its directory cannot be written"},
      {"report --xlsx", {"report", "SOURCE/AMP.dat", "--xlsx", "OUT/x.xlsx"}, "its directory cannot be written"},
      {"export --output",
       {"export", "SOURCE/amn01002.dat", "--output", "OUT/x.csv"},
       "its directory cannot be written"},
  };
  const ProgramNobodyReaches copy;
  std::vector<std::string> failures;
  int held = 0;
  for (const auto& c : cases) {
    const auto before = DirectoryNames(out);
    const auto r = testsupport::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                                            "-c", "exec " + Line(c, copy.program(), source, out.string())},
                                           "", {copy.library_path()});
    if (const std::string problem = Check(c, r, out, before); !problem.empty())
      failures.push_back(std::string(c.what) + ": " + problem);
    else ++held;
  }
  std::printf("A directory its user may not write: %zu commands, %d held\n", std::size(cases), held);
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

TEST_F(UnwritablePlaces, ADiskWithoutRoomIsToldInTheProgramsWords) {
  const fs::path out = place.path();
  // Limits in KiB: below the output's size, and below its parts' sizes
  // while above the size of the parts cut short.
  const struct {
    Case c;
    int limit;
  } cases[] = {
      {{"report --xlsx, cut at the workbook",
        {"report", "SOURCE/AMP.dat", "--xlsx", "OUT/x.xlsx"},
        ": OUT/x.xlsx: cannot be written: it is larger than the system allows a file to be"},
       8},
      {{"report --xlsx, cut in its parts",
        {"report", "SOURCE/AMP.dat", "--xlsx", "OUT/x.xlsx"},
        ": OUT/x.xlsx: cannot be written: "},
       64},
      {{"export --output",
        {"export", "SOURCE/amn01002.dat", "--output", "OUT/x.csv"},
        ": OUT/x.csv: cannot be written: File too large"},
       4},
  };
  std::vector<std::string> failures;
  int held = 0;
  for (const auto& [c, limit] : cases) {
    const auto before = DirectoryNames(out);
    const auto r = testsupport::RunCommand({"/bin/bash", "-c",
                                            "trap '' XFSZ; ulimit -f " + std::to_string(limit) + "; exec " +
                                                Line(c, AMPGEN_PROGRAM, source, out.string())});
    std::string says = c.says;
    says.replace(says.find("OUT"), 3, out.string());
    const Case expected{c.what, c.args, says.c_str()};
    if (const std::string problem = Check(expected, r, out, before); !problem.empty())
      failures.push_back(std::string(c.what) + ": " + problem);
    else ++held;
  }
  std::printf("A disk without room: %zu commands, %d held\n", std::size(cases), held);
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

}  // namespace
}  // namespace faults
