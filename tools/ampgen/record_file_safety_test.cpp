// Every command names, opens and reads record files alike: a name is a path
// and never a URI, a name ending in a blank is refused rather than taken for
// another, a lock is waited for, a file left inside a transaction by a crash
// is read as its last committed state, a FIFO is refused before it is opened,
// a damaged table gets the same reason everywhere, and a lost message is a
// failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/crashed_writer.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/program_test_support.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;
using testing::ReadText;
using testing::WriteText;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A data set as `ampgen sample` makes it, in a directory of its own.
class RecordFileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = Ampgen({"sample", "--data", dir.path().string(), "--employees", "12"});
    ASSERT_EQ(0, made.exit_code) << made.err;
  }
  std::string File(const std::string& name) const { return dir.file(name); }
  std::size_t Lines(const std::string& text) const {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  testsupport::TempDir dir;
};

// The tool run in the data set's directory, so that names can be bare.
testsupport::CommandResult AmpgenIn(const std::string& directory, const std::vector<std::string>& args) {
  std::string line = "cd '" + directory + "' && exec " AMPGEN_PROGRAM;
  for (const auto& a : args) line += " '" + a + "'";
  return testsupport::RunCommand({"/bin/sh", "-c", line});
}

TEST_F(RecordFileSafetyTest, ANameThatLooksLikeAUriNamesTheFileOfThatName) {
  const std::string data = dir.path().string();
  std::filesystem::copy_file(File("amn01003.dat"), File("file:amn01002.dat"));  // 9 records; amn01002.dat has 15
  std::filesystem::copy_file(File("amn01003.dat"), File(":memory:"));
  for (const std::string name : {"file:amn01002.dat", ":memory:"}) {
    const auto exported = AmpgenIn(data, {"export", name});
    ASSERT_EQ(0, exported.exit_code) << exported.err;
    EXPECT_EQ(1u + 9u, Lines(exported.out)) << name;
  }

  std::filesystem::create_directory(File("file:m?mode=memory&"));
  const auto run = AmpgenIn(data, {"consolidate", "--data", "file:m?mode=memory&", "amn01002.dat"});
  ASSERT_EQ(0, run.exit_code) << run.err;
  EXPECT_TRUE(Has(run.out, "15 rows added")) << run.out;
  const auto report = Ampgen({"report", File("file:m?mode=memory&/AMP.dat")});
  EXPECT_EQ(0, report.exit_code) << report.err;
  EXPECT_TRUE(Has(report.out, ": 15 rows\n")) << report.out;
}

TEST_F(RecordFileSafetyTest, ANameEndingInABlankIsRefusedAndNeverTakenForAnother) {
  std::filesystem::copy_file(File("amn01003.dat"), File("amn01002.dat "));
  const auto run = Ampgen({"consolidate", "--data", dir.path().string(), File("amn01002.dat ")});
  EXPECT_EQ(1, run.exit_code);
  EXPECT_TRUE(Has(run.err, "Could not open " + File("amn01002.dat ") + ": the name ends in a blank")) << run.err;
  EXPECT_TRUE(Has(run.out, "0 rows added")) << run.out;

  const std::pair<std::vector<std::string>, std::string> commands[] = {
      {{"export", File("amn01002.dat ")}, "ampgen export: "},
      {{"report", File("AMP.dat ")}, "ampgen report: "},
      {{"import", "current", File("x.csv"), File("amn09009.dat ")}, "ampgen import: "},
  };
  WriteText(File("x.csv"), "ANO\n2024\n");
  for (const auto& [args, prefix] : commands) {
    const auto r = Ampgen(args);
    EXPECT_EQ(1, r.exit_code) << args[0];
    EXPECT_EQ(prefix + args.back() + ": the name ends in a blank\n", r.err);
  }
  EXPECT_FALSE(std::filesystem::exists(File("amn09009.dat ")));
}

TEST_F(RecordFileSafetyTest, AReaderWaitsForALockInsteadOfCallingTheFileForeign) {
  const auto made = Ampgen({"consolidate", "--data", dir.path().string(), File("amn01002.dat")});
  ASSERT_EQ(0, made.exit_code) << made.err;
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(File("AMP.dat").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const auto exported = Ampgen({"export", File("AMP.dat")});
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(0, exported.exit_code) << exported.err;
  EXPECT_EQ(1u + 15u, Lines(exported.out));
}

TEST_F(RecordFileSafetyTest, AComparisonFileLeftInsideATransactionIsReadAsItsLastCommittedState) {
  // Enough rows that the transaction reaches the file before it dies.
  const std::string data = File("big");
  ASSERT_EQ(0, Ampgen({"sample", "--data", data, "--employees", "300"}).exit_code);
  const std::string comparison = data + "/AMP.dat";
  const auto made = Ampgen({"consolidate", "--data", data, data + "/amn01002.dat", data + "/amn01003.dat"});
  ASSERT_EQ(0, made.exit_code) << made.err;
  const auto before = Ampgen({"export", comparison});
  const std::size_t rows = Lines(before.out) - 1;
  ASSERT_TRUE(testsupport::DieInsideATransaction(comparison, "AMP"));

  const auto exported = Ampgen({"export", comparison});
  EXPECT_EQ(0, exported.exit_code) << exported.err;
  EXPECT_EQ(before.out, exported.out);
  ASSERT_TRUE(testsupport::DieInsideATransaction(comparison, "AMP"));
  const auto report = Ampgen({"report", comparison});
  EXPECT_EQ(0, report.exit_code) << report.err;
  EXPECT_TRUE(Has(report.out, ": " + std::to_string(rows) + " rows\n")) << report.out;
  // The guard counts the rows the file holds, and so stops for want of an answer.
  ASSERT_TRUE(testsupport::DieInsideATransaction(comparison, "AMP"));
  const auto guarded = Ampgen({"consolidate", "--data", data, data + "/amn02001.dat"});
  EXPECT_EQ(2, guarded.exit_code) << guarded.err;
  EXPECT_TRUE(Has(guarded.err, "already holds " + std::to_string(rows) + " rows")) << guarded.err;
}

TEST_F(RecordFileSafetyTest, TheGuardStopsWhenItCannotCountTheRows) {
  WriteText(File("AMP.dat"), "not a record file\n");
  const auto run = Ampgen({"consolidate", "--data", dir.path().string(), File("amn01003.dat")});
  EXPECT_EQ(1, run.exit_code);
  EXPECT_EQ("ampgen consolidate: " + File("AMP.dat") + ": its rows cannot be counted: is not a record file\n", run.err);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("not a record file\n", ReadText(File("AMP.dat")));
}

TEST_F(RecordFileSafetyTest, AFifoIsRefusedByEveryCommandBeforeItIsOpened) {
  ASSERT_EQ(0, ::mkfifo(File("amn-fifo.dat").c_str(), 0600));
  // A writer that comes along whenever a command opens it for reading: the
  // command then does not wait forever, and the test sees that it opened it.
  std::atomic<bool> done{false};
  std::atomic<bool> opened{false};
  std::thread watch([&] {
    while (!done) {
      const int fd = ::open(File("amn-fifo.dat").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        opened = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::pair<std::vector<std::string>, std::string> commands[] = {
      {{"export", File("amn-fifo.dat")}, "ampgen export: " + File("amn-fifo.dat") + ": is not a plain file"},
      {{"report", File("amn-fifo.dat")}, "ampgen report: " + File("amn-fifo.dat") + ": is not a plain file"},
      {{"consolidate", "--data", dir.path().string(), File("amn-fifo.dat")},
       "Could not open " + File("amn-fifo.dat") + ": is not a plain file"},
  };
  for (const auto& [args, message] : commands) {
    const auto r = Ampgen(args);
    EXPECT_EQ(1, r.exit_code) << args[0];
    EXPECT_TRUE(Has(r.err, message)) << r.err;
  }
  done = true;
  watch.join();
  EXPECT_FALSE(opened);
}

TEST_F(RecordFileSafetyTest, ATableWithoutTheFilesRulesGetsOneReasonFromEveryCommand) {
  const auto made = Ampgen({"consolidate", "--data", dir.path().string(), File("amn01002.dat")});
  ASSERT_EQ(0, made.exit_code) << made.err;
  // Rebuilt by another tool: the same columns, none of the rules, a NULL.
  const auto rebuilt = testsupport::RunCommand(
      {"sqlite3", File("AMP.dat"),
       "CREATE TABLE T AS SELECT * FROM AMP; DROP TABLE AMP; ALTER TABLE T RENAME TO AMP; UPDATE AMP SET IBC = NULL"});
  ASSERT_EQ(0, rebuilt.exit_code) << rebuilt.err;
  const std::string reason = "the column ANO of the table AMP does not have the type and rules of record files";
  const auto exported = Ampgen({"export", File("AMP.dat")});
  EXPECT_EQ("ampgen export: " + File("AMP.dat") + ": " + reason + "\n", exported.err);
  const auto report = Ampgen({"report", File("AMP.dat")});
  EXPECT_EQ("ampgen report: " + File("AMP.dat") + ": " + reason + "\n", report.err);
  const auto run = Ampgen({"consolidate", "--data", dir.path().string(), "--keep", File("amn01003.dat")});
  EXPECT_EQ(1, run.exit_code);
  EXPECT_TRUE(Has(run.err, "Could not open " + File("AMP.dat") + ": " + reason)) << run.err;
  // An input file so rebuilt is refused and left as it was.
  const auto input = testsupport::RunCommand(
      {"sqlite3", File("amn01003.dat"),
       "CREATE TABLE T AS SELECT * FROM AMN; DROP TABLE AMN; ALTER TABLE T RENAME TO AMN; UPDATE AMN SET IBC = 'abc'"});
  ASSERT_EQ(0, input.exit_code) << input.err;
  std::filesystem::remove(File("AMP.dat"));
  const auto refused = Ampgen({"consolidate", "--data", dir.path().string(), File("amn01003.dat")});
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_TRUE(
      Has(refused.err, "Could not open " + File("amn01003.dat") +
                           ": the column ANO of the table AMN does not have the type and rules of record files"))
      << refused.err;
  EXPECT_TRUE(Has(refused.out, "0 files done, 1 failed")) << refused.out;
}

// A message that cannot be written is a failure, for every command.
TEST_F(RecordFileSafetyTest, AnOutputThatCannotBeWrittenIsAFailure) {
  const std::string data = dir.path().string();
  const std::vector<std::string> commands[] = {
      {"consolidate", "--data", data, "--delete", File("amn01002.dat")},
      {"export", File("amn01002.dat")},
      {"report", File("AMP.dat")},
      {"sample", "--data", data + "/other", "--employees", "3"},
      {"import", "current", File("x.csv"), File("amn09009.dat")},
  };
  WriteText(File("x.csv"), "ANO\n2024\n");
  for (const auto& args : commands) {
    std::string line = "exec " AMPGEN_PROGRAM;
    for (const auto& a : args) line += " '" + a + "'";
    const auto r = testsupport::RunCommand({"/bin/sh", "-c", line + " >/dev/full"});
    EXPECT_EQ(1, r.exit_code) << args[0] << ": " << r.err;
  }
  // Standard error as well: the module's question and answer are lost.
  const auto unheard = testsupport::RunCommand({"/bin/sh", "-c",
                                                std::string("exec " AMPGEN_PROGRAM " consolidate --keep --data '") +
                                                    data + "' '" + File("amn01003.dat") + "' 2>/dev/full"});
  EXPECT_EQ(1, unheard.exit_code);
}

TEST_F(RecordFileSafetyTest, TheNameLimitIsStatedAsTheRunStatesIt) {
  const std::string base = File("");
  const std::string longest = base + std::string(254 - base.size() - 4, 'n') + ".dat";
  const std::string too_long = base + std::string(255 - base.size() - 4, 'n') + ".dat";
  std::filesystem::copy_file(File("amn01003.dat"), longest);
  EXPECT_EQ(0, Ampgen({"export", longest}).exit_code);
  const auto exported = Ampgen({"export", too_long});
  EXPECT_EQ("ampgen export: " + too_long + ": the name has more than 254 characters\n", exported.err);
  const auto run = Ampgen({"consolidate", "--data", dir.path().string(), too_long});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_TRUE(Has(run.err, "...: the name has more than 254 characters\n")) << run.err;
  // Import would make a file that no other command opens.
  WriteText(File("x.csv"), "ANO\n2024\n");
  const auto imported = Ampgen({"import", "current", File("x.csv"), too_long});
  EXPECT_EQ(1, imported.exit_code);
  EXPECT_EQ("ampgen import: " + too_long + ": the name has more than 254 characters\n", imported.err);
  EXPECT_FALSE(std::filesystem::exists(too_long));
}

TEST_F(RecordFileSafetyTest, ImportFitsItsTemporaryNameAndClearsWhatDeadRunsLeft) {
  WriteText(File("x.csv"), "ANO\n2024\n");
  for (const std::size_t length : {236u, 253u, 254u}) {
    const std::string name = std::string(length - 4, 'a') + ".dat";
    // Named from its own directory: a longer name is refused by every command.
    const auto r = AmpgenIn(dir.path().string(), {"import", "current", File("x.csv"), name});
    EXPECT_EQ(0, r.exit_code) << length << ": " << r.err;
    EXPECT_TRUE(std::filesystem::exists(File(name))) << length;
  }
  // What a killed import left: its file and journal, under a process that is gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string left = File(".ampgen-new-" + std::to_string(gone) + "-0");
  WriteText(left, "x");
  WriteText(left + "-journal", "x");
  const std::string older = File(".amn09009.dat.new-" + std::to_string(gone) + "-3");
  WriteText(older, "x");
  const std::string alive = File(".ampgen-new-" + std::to_string(::getpid()) + "-0");
  WriteText(alive, "x");
  // What only looks so: a file of another user's, and a link.
  const std::string foreign = File(".ampgen-new-" + std::to_string(gone) + "-foreign");
  WriteText(foreign, "x");
  const bool other_user = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;
  const std::string link = File(".ampgen-new-" + std::to_string(gone) + "-link");
  std::filesystem::create_symlink(File("amn01003.dat"), link);
  const auto r = Ampgen({"import", "current", File("x.csv"), File("amn09009.dat")});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(std::filesystem::exists(left + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(older));
  EXPECT_TRUE(std::filesystem::exists(alive));  // a run still going on keeps its file
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(File("amn01003.dat")));
  EXPECT_EQ(other_user, std::filesystem::exists(foreign));  // another user's is theirs to remove
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string n = entry.path().filename().string();
    EXPECT_TRUE(n.rfind(".ampgen-new-", 0) != 0 || entry.path() == alive || entry.path() == foreign ||
                entry.path() == link)
        << n;
  }
}

}  // namespace
}  // namespace ampgen::cli
