// Files planted beside a record file, or in the place of its copy, by
// someone who may write its directory but not the file: SQLite rolls a hot
// journal back into the file, and reads a log's pages as the file's, whoever
// made them; `restore` puts the copy in the file's place. A journal, log or
// index that is a link, not a plain file, or of a user who could not write
// the file is refused, and so is such a copy; the files stay as they were,
// byte for byte. A journal that a user who may write the file left when
// their run died is rolled back, as ever.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/faults/fault_programs.h"
#include "tests/support/crashed_writer.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the journal is one that SQLite rolls back: it starts with the
// journal's mark, which SQLite writes once the pages in it are on the disk.
bool IsHot(const fs::path& journal) {
  return Bytes(journal).rfind(std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8), 0) == 0;
}

void Give(const fs::path& path, uid_t user, gid_t group, mode_t mode) {
  ASSERT_EQ(0, ::lchown(path.c_str(), user, group)) << path;
  if (!fs::is_symlink(path)) {
    ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
  }
}

// What another user plants beside the file.
enum class Plant { kHotJournal, kLinkedJournal, kJournalDirectory, kLog, kLogIndex };

struct PlantCase {
  const char* what;
  Plant plant;
  const char* suffix;
  bool foreign;      // given to nobody, who may not write the file
  const char* says;  // in the refusal, after the planted file's name
};

const PlantCase kPlants[] = {
    {"another user's hot journal, its pages the changed copy's", Plant::kHotJournal, "-journal", true,
     "-journal belongs to nobody, who cannot write this file: it is not used"},
    {"a link to a hot journal", Plant::kLinkedJournal, "-journal", false,
     "-journal is a symbolic link: it is not used"},
    {"a directory as the journal", Plant::kJournalDirectory, "-journal", false,
     "-journal is not a plain file: it is not used"},
    {"another user's write-ahead log of the changed copy", Plant::kLog, "-wal", true,
     "-wal belongs to nobody, who cannot write this file: it is not used"},
    {"another user's log index", Plant::kLogIndex, "-shm", true,
     "-shm belongs to nobody, who cannot write this file: it is not used"},
};

// The file each command opens, and the commands.
struct Target {
  const char* file;  // in "c"
  std::vector<std::vector<std::string>> commands;
};

const Target kTargets[] = {
    {"AMP.dat",
     {{"export", "c/AMP.dat"}, {"report", "c/AMP.dat"}, {"consolidate", "--data", "c", "--keep", "s/amn01003.dat"}}},
    {"AMP.dat.anterior", {{"restore", "--data", "c"}}},
};

class PlantedJournals : public ::testing::Test {
 protected:
  void SetUp() override {
    // Large enough for a change to spill into the file before it commits.
    ASSERT_EQ(0, Ampgen({"sample", "--data", "s", "--employees", "2000"}, root.path().string()).exit_code);
  }

  // A comparison file in "c" and, kept by an emptying, its copy.
  fs::path Fresh(int index) {
    const fs::path dir = root.path() / ("case" + std::to_string(index));
    fs::create_directories(dir / "c");
    fs::create_directory_symlink(root.path() / "s", dir / "s");
    for (const char* input : {"s/amn01002.dat", "s/amn02001.dat"}) {
      const auto made = Ampgen({"consolidate", "--data", "c", "--delete", input}, dir.string());
      EXPECT_EQ(0, made.exit_code) << made.err;
    }
    return dir;
  }

  // Where the planter makes their journal or log: a copy of the file with
  // every amount changed, and the change they leave beside it by dying in
  // the middle of another (a journal holds the pages as they were before).
  static fs::path PlantersCopy(const fs::path& dir, const fs::path& file, bool log) {
    const fs::path copy = dir / "planter" / "copy.dat";
    fs::create_directories(copy.parent_path());
    fs::copy_file(file, copy);
    if (log) {
      testsupport::DieAfterRunning(copy.string(),
                                   "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                                   "UPDATE AMP SET IBC_N = IBC_N + 1000");
    } else {
      testsupport::DieAfterRunning(copy.string(),
                                   "PRAGMA journal_mode = DELETE; UPDATE AMP SET IBC_N = IBC_N + 1000; "
                                   "PRAGMA cache_size = 1; BEGIN; UPDATE AMP SET IBC_N = IBC_N + 1");
    }
    return copy;
  }

  static void PlantBeside(const fs::path& dir, const fs::path& file, const PlantCase& c) {
    const fs::path planted = file.string() + c.suffix;
    switch (c.plant) {
      case Plant::kHotJournal:
      case Plant::kLinkedJournal: {
        const fs::path copy = PlantersCopy(dir, file, false);
        ASSERT_TRUE(IsHot(copy.string() + "-journal"));
        if (c.plant == Plant::kHotJournal) fs::rename(copy.string() + "-journal", planted);
        else fs::create_symlink(copy.string() + "-journal", planted);
        break;
      }
      case Plant::kJournalDirectory:
        fs::create_directory(planted);
        break;
      case Plant::kLog: {
        const fs::path copy = PlantersCopy(dir, file, true);
        ASSERT_TRUE(fs::exists(copy.string() + "-wal"));
        fs::rename(copy.string() + "-wal", planted);
        break;
      }
      case Plant::kLogIndex:
        std::ofstream(planted) << std::string(32768, '\0');
        break;
    }
    if (c.foreign) Give(planted, kNobody, kNogroup, 0666);
  }

  testsupport::TempDir root;
};

TEST_F(PlantedJournals, AFilePlantedBesideARecordFileIsRefusedAndTheFileStaysAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root, to give the planted files to another user (nobody)";
  std::vector<std::string> failures;
  int tried = 0, held = 0, index = 0;
  for (const auto& target : kTargets) {
    for (const auto& plant : kPlants) {
      for (const auto& command : target.commands) {
        ++tried;
        const fs::path dir = Fresh(index++);
        const fs::path file = dir / "c" / target.file;
        PlantBeside(dir, file, plant);
        const std::string comparison = Bytes(dir / "c" / "AMP.dat"), copy = Bytes(dir / "c" / "AMP.dat.anterior");
        const auto r = Ampgen(command, dir.string());
        std::string problem;
        if (Bytes(dir / "c" / "AMP.dat") != comparison) problem = "the comparison file changed";
        else if (Bytes(dir / "c" / "AMP.dat.anterior") != copy) problem = "its copy changed";
        else if (r.exit_code != 1) problem = "exit " + std::to_string(r.exit_code);
        else if (r.err.find(std::string(target.file) + plant.says) == std::string::npos) problem = "did not say why";
        if (problem.empty()) ++held;
        else
          failures.push_back(std::string(plant.what) + " beside " + target.file + ", " + command[0] + ": " + problem +
                             "\n" + r.out + r.err);
      }
    }
  }
  std::printf("Planted beside record files: %d commands tried, %d held\n", tried, held);
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

// Another user who may make names in the directory (a sticky one, open to
// all) plants their hot journal beside the file and takes it away again, as
// fast as they can, while the file is read: whenever SQLite opens the
// journal, it must be the one it checks, not one seen earlier by its name.
class PlantedJournalRace : public PlantedJournals {
 protected:
  // Links `journal` to `planted` and takes the link away, over and over, as
  // nobody, until killed; returns once the first link was made.
  static pid_t StartPlanter(const fs::path& journal, const fs::path& planted) {
    const std::string from = journal.string(), to = planted.string();
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
      // A moment with the name, one without it.
      const auto wait = [] {
        std::atomic<int> counted{0};
        while (counted.fetch_add(1, std::memory_order_relaxed) < 2000) {
        }
      };
      bool told = false;
      for (;;) {
        if (::link(from.c_str(), to.c_str()) == 0 && !told) told = ::write(ready[1], "!", 1) == 1;
        wait();
        ::unlink(to.c_str());
        wait();
      }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (pid > 0 && !started) ::waitpid(pid, nullptr, 0);
    return started ? pid : -1;
  }
};

TEST_F(PlantedJournalRace, AJournalPlantedAgainAndAgainWhileTheFileIsReadIsNeverRolledBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root, to plant the journal as another user (nobody)";
  const int runs = CountFromEnvironment("AMPGEN_JOURNAL_RACE_RUNS", 40);
  const fs::path dir = Fresh(0), sticky = dir / "sticky", file = sticky / "AMP.dat";
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(dir, fs::perms(0755));
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms(01777));
  fs::copy_file(dir / "c" / "AMP.dat", file);
  Give(file, 0, 0, 0644);
  const fs::path copy = PlantersCopy(dir, file, false), journal = sticky / ".j";
  ASSERT_TRUE(IsHot(copy.string() + "-journal"));
  fs::rename(copy.string() + "-journal", journal);
  Give(journal, kNobody, kNogroup, 0666);
  const std::string rows = Ampgen({"export", file.string()}).out, whole = Bytes(file);
  ASSERT_NE("", rows);

  const pid_t planter = StartPlanter(journal, file.string() + "-journal");
  ASSERT_GT(planter, 0) << "the planter did not start";
  int read = 0, refused = 0, ran = 0;
  std::vector<std::string> failures;
  for (; ran < runs && failures.empty(); ++ran) {
    const auto r = Ampgen({"export", file.string()});
    if (Bytes(file) != whole) failures.push_back("the file was rewritten:\n" + r.err);
    else if (r.exit_code == 0 && r.out == rows) ++read;
    else if (r.exit_code == 1 && r.err.find("AMP.dat-journal") != std::string::npos) ++refused;
    else
      failures.push_back("exit " + std::to_string(r.exit_code) + ", neither the rows nor the planted file:\n" + r.err);
  }
  ::kill(planter, SIGKILL);
  ::waitpid(planter, nullptr, 0);
  std::printf("A journal planted and taken away by nobody: %d of %d exports run, %d read the file, %d refused\n", ran,
              runs, read, refused);
  EXPECT_TRUE(failures.empty()) << "run " << ran << ": " << (failures.empty() ? "" : failures.front());
}

// The other clerk's run died while it wrote the comparison file, which they
// may write as a member of its group or by its access list: their journal is
// rolled back, and every command reads the file as it was before.
TEST_F(PlantedJournals, AJournalOfAUserWhoMayWriteTheFileIsRolledBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root, to give the journal to another user (nobody)";
  struct Case {
    const char* what;
    gid_t group;
    mode_t mode;
    const char* acl;
  };
  const Case cases[] = {
      {"a member of the file's group, which may write it", kNogroup, 0660, nullptr},
      {"a user its access list lets write it", 0, 0640, "u:nobody:rw"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const fs::path dir = Fresh(index++);
    const fs::path file = dir / "c" / "AMP.dat";
    const std::string before = Ampgen({"export", file.string()}).out;
    Give(file, 0, c.group, c.mode);
    if (c.acl != nullptr) {
      ASSERT_EQ(0, testsupport::RunCommand({"setfacl", "-m", c.acl, file.string()}).exit_code);
    }
    const std::string whole = Bytes(file);
    ASSERT_TRUE(testsupport::DieInsideATransaction(file.string(), "AMP")) << c.what;
    // The dead run's change reached the file: only the journal undoes it.
    ASSERT_TRUE(IsHot(file.string() + "-journal")) << c.what;
    ASSERT_NE(whole, Bytes(file)) << c.what;
    Give(file.string() + "-journal", kNobody, kNogroup, c.mode);
    const auto r = Ampgen({"export", file.string()});
    EXPECT_EQ(0, r.exit_code) << c.what << ": " << r.err;
    EXPECT_EQ(before, r.out) << c.what;
    EXPECT_FALSE(fs::exists(file.string() + "-journal")) << c.what;
  }
}

// A copy that someone else put in the copy's place before `restore`.
TEST_F(PlantedJournals, ACopyThatIsALinkOrOfAnotherUserIsNotRestored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root, to give the copy to another user (nobody)";
  enum class Copy { kForeign, kForeignWithNoComparisonFile, kLink, kOfAMemberWhoMayWriteTheFile };
  struct Case {
    const char* what;
    Copy copy;
    const char* says;  // empty: restored
  };
  const Case cases[] = {
      {"another user's copy", Copy::kForeign,
       "AMP.dat.anterior belongs to nobody, who cannot write this file: it is not used"},
      {"another user's copy, with no comparison file", Copy::kForeignWithNoComparisonFile,
       "AMP.dat.anterior belongs to nobody, who cannot write this file: it is not used"},
      {"a link to another comparison file", Copy::kLink, "AMP.dat.anterior is a symbolic link: it is not used"},
      {"a copy of a member of the file's group, which may write it", Copy::kOfAMemberWhoMayWriteTheFile, ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    const fs::path dir = Fresh(index++);
    const fs::path file = dir / "c" / "AMP.dat", copy = dir / "c" / "AMP.dat.anterior";
    ::chmod((dir / "c").c_str(), 0755);
    switch (c.copy) {
      case Copy::kForeign:
        Give(copy, kNobody, kNogroup, 0644);
        break;
      case Copy::kForeignWithNoComparisonFile:
        fs::remove(file);
        Give(copy, kNobody, kNogroup, 0644);
        break;
      case Copy::kLink: {
        const fs::path other = dir / "other.dat";
        fs::rename(copy, other);
        fs::create_symlink(other, copy);
        break;
      }
      case Copy::kOfAMemberWhoMayWriteTheFile:
        Give(file, 0, kNogroup, 0660);
        Give(copy, kNobody, kNogroup, 0660);
        break;
    }
    const std::string comparison = Bytes(file), kept = Bytes(copy);
    const auto r = Ampgen({"restore", "--data", "c"}, dir.string());
    if (*c.says == '\0') {
      EXPECT_EQ(0, r.exit_code) << c.what << ": " << r.err;
      EXPECT_TRUE(kept == Bytes(file)) << c.what << ": the copy was not put back";
      continue;
    }
    EXPECT_EQ(1, r.exit_code) << c.what;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.what << ": " << r.err;
    EXPECT_TRUE(comparison == Bytes(file)) << c.what << ": the comparison file changed";
    EXPECT_TRUE(kept == Bytes(copy)) << c.what << ": the copy changed";
    EXPECT_EQ(c.copy == Copy::kLink, fs::is_symlink(copy)) << c.what;
  }
}

}  // namespace
}  // namespace faults
