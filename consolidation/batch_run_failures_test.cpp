// What the batch run does when files fail it: nothing is lost, nothing is
// merged twice, and the user is told which file failed and why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "consolidation/batch_test_fixture.h"
#include "records/write_faults.h"
#include "tests/support/run_command.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;
using BatchFailureTest = BatchTest;

// Fails, or kills the process at, the n-th write of the comparison file.
class FailingWrite : public records::FaultInjector {
 public:
  // Registers itself for its own lifetime, so writes count from construction on. The tests scope
  // it around the run alone, because the destructor clears the injector rather than putting back
  // an earlier one.
  FailingWrite(int nth, bool kill) : nth_(nth), kill_(kill) { records::SetFaultInjector(this); }
  ~FailingWrite() override { records::SetFaultInjector(nullptr); }
  std::optional<std::string> Before(std::string_view layout, Operation op) override {
    // The count goes up last in the condition, so writes of other layouts and commits leave it
    // alone. The comparison is for equality: with nth 8, calls 1 to 7 pass, the eighth fails and a
    // ninth would pass again.
    if (layout != "AMP" || op == Operation::kCommit || ++writes_ != nth_) return std::nullopt;
    // SIGKILL cannot be caught, so no destructor and no rollback runs in the process; what is on
    // disk at this moment is what the next reader finds.
    if (kill_) ::raise(SIGKILL);
    return "error de lectura o escritura en el disco";
  }

 private:
  int nth_, writes_ = 0;
  bool kill_;
};

// The rows of the comparison file, as text, to compare before and after.
std::vector<std::string> Snapshot(const std::string& path) {
  std::vector<std::string> out;
  // Each row is kept as the raw bytes of the whole record, with its length given because it may
  // hold zero bytes; a change in any field makes two snapshots differ. Both sides are read by the
  // same key, so they compare without sorting.
  for (const auto& r : testsupport::ReadRecords<records::AMP>(path, records::AMP_LLAVE))
    out.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
  return out;
}

// The identities run from "0" to n - 1, so two files made here overlap: ManyRecords(3, 1) and
// ManyRecords(10, 2) share 0, 1 and 2. The ibc tells which file a row's values came from, so a
// partly merged second file shows even where it adds no row.
std::vector<records::AMN> ManyRecords(int n, double ibc) {
  std::vector<records::AMN> out;
  for (int i = 0; i < n; ++i) out.push_back(CurrentRecord(std::to_string(i), ibc));
  return out;
}

// Four ways for an input to fail to open, each with its own reason, and the one good file last:
// its row is merged and unmarked only if the run passes over every failure before it.
TEST_F(BatchFailureTest, InputFilesThatCannotBeOpenedAreReportedLeftMarkedAndTheRunGoesOn) {
  std::filesystem::create_directory(File("amn-folder.dat"));
  WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("1", 1)});
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the run looks at it.
  std::ofstream(File("amn-notes.dat")) << "some notes, not a record file, long enough to be looked at";
  List("amn-absent.dat");
  List("amn-folder.dat");
  List("amv01002.dat");
  List("amn-notes.dat");
  List("amn01002.dat");
  RunCurrent();
  EXPECT_EQ(
      (std::vector<std::string>{
          "Generacion |No se pudo abrir " + File("amn-absent.dat") + ": no existe",
          "Generacion |No se pudo abrir " + File("amn-folder.dat") + ": es un directorio",
          "Generacion |No se pudo abrir " + File("amv01002.dat") +
              ": es una autoliquidación en formato anterior (AMV), no una autoliquidación en formato actual (AMN)",
          "Generacion |No se pudo abrir " + File("amn-notes.dat") + ": no es un archivo de registros",
      }),
      Told());
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(1, MarkOf(i)) << i;
  EXPECT_EQ(0, MarkOf(5));
  EXPECT_EQ(1u, Rows().size());
  EXPECT_EQ(4, procedure.counts.files_failed);
  EXPECT_EQ(1, procedure.counts.files_done);
}

// The lock is on the input file, not on the comparison file: the failure costs this row its turn
// but does not end the run as a lock on the comparison file would.
TEST_F(BatchFailureTest, AFileLockedByAnotherProgramIsReportedAndLeftMarked) {
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(File("amn01002.dat").c_str(), &other));
  // An exclusive transaction takes its lock at once, without waiting for a first write. Closing
  // the connection after the run rolls it back.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  // The run hands this limit to the looks and to the stores it opens; a short one keeps the test
  // from sitting out the usual wait.
  procedure.batch_lock_wait_ms = 50;
  List("amn01002.dat");
  RunCurrent();
  sqlite3_close(other);
  ASSERT_EQ(1u, Told().size());
  EXPECT_EQ(
      0u, Told()[0].find("Generacion |No se pudo abrir " + File("amn01002.dat") + ": está bloqueado por otro proceso"))
      << Told()[0];
  EXPECT_EQ(1, MarkOf(1));
}

// The spoiled record is one of ten, the others read well, so rows of this file may be merged
// already when the read fails. Only the rollback in MergeFile keeps them out, and the second
// file's "X" must then be the single row.
TEST_F(BatchFailureTest, AReadThatFailsMidFileRollsThatFileBackAndTheRunGoesOn) {
  WriteRecords<records::AMN>(File("amn01002.dat"), ManyRecords(10, 5));
  WriteRecords<records::AMN>(File("amn01003.dat"), {CurrentRecord("X", 7)});
  // Another program slips a value the record layout cannot hold into the middle.
  const auto shell = testsupport::RunCommand(
      {"sqlite3", File("amn01002.dat"), "UPDATE AMN SET APELL_NOMB = 'EURO €' WHERE DOCTO_IDENT = '5'"});
  ASSERT_EQ(0, shell.exit_code) << shell.err;
  List("amn01002.dat");
  List("amn01003.dat");
  RunCurrent();
  ASSERT_EQ(1u, Told().size());
  EXPECT_EQ("Generacion |No se pudo leer " + File("amn01002.dat") +
                ": el campo APELL_NOMB tiene caracteres que no son ISO-8859-1. No se incorporó nada de este archivo.",
            Told()[0]);
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("X", rows[0].DOCTO_IDENT.trimmed());
  EXPECT_EQ(1, MarkOf(1));
  EXPECT_EQ(0, MarkOf(2));
}

// The three files share identities, so the second also touches rows the first one left. The
// rollback has to bring back their old values, not just drop added rows.
TEST_P(BatchOnBothPlacesTest, AWriteThatFailsMidFileLeavesTheComparisonFileAsBeforeThatFileAndEndsTheRun) {
  WriteRecords<records::AMN>(File("amn01002.dat"), ManyRecords(3, 1));
  WriteRecords<records::AMN>(File("amn01003.dat"), ManyRecords(10, 2));
  WriteRecords<records::AMN>(File("amn01004.dat"), ManyRecords(2, 3));
  List("amn01002.dat");
  List("amn01003.dat");
  List("amn01004.dat");
  {
    // The injector counts across files: writes 1 to 3 belong to the first, so 3 + 5 = 8 falls on
    // the fifth record of the second.
    FailingWrite failure(3 + 5, /*kill=*/false);  // the fifth write of the second file
    RunCurrent();
  }
  ASSERT_EQ(1u, Told().size());
  EXPECT_EQ("Generacion |No se pudo escribir en " + File("AMP.dat") +
                ": error de lectura o escritura en el disco. No se incorporó nada de " + File("amn01003.dat") +
                " y el proceso se detuvo.",
            Told()[0]);
  const auto rows = Rows();
  ASSERT_EQ(3u, rows.size());  // the first file whole, nothing of the second
  for (const auto& r : rows) EXPECT_EQ(1, Real5(r.IBC_N));
  // The first file was committed and unmarked. The second keeps its mark because it failed, the
  // third because EndRun stopped the run before reaching it.
  EXPECT_EQ((std::vector<int>{0, 1, 1}), (std::vector<int>{MarkOf(1), MarkOf(2), MarkOf(3)}));
  EXPECT_TRUE(procedure.counts.ended_early);
  EXPECT_EQ(0, GLO_TREG);
  // EndRun closes the comparison file on this path too; left open, it would still be held after
  // the run.
  EXPECT_FALSE(procedure.AMPFile().store().is_open());
}

// On a server the connection can go away mid-file: the server ends this
// process's connections (named for it, so that other tests' stay) at the
// n-th write of the comparison file.
class DroppedConnection : public records::FaultInjector {
 public:
  // libpq takes the application name from PGAPPNAME when it connects, so this must be constructed
  // before the run opens its connections. The process id makes the name this process's own.
  explicit DroppedConnection(int nth) : nth_(nth), name_("dropped" + std::to_string(::getpid())) {
    ::setenv("PGAPPNAME", name_.c_str(), 1);
    records::SetFaultInjector(this);
  }
  ~DroppedConnection() override {
    records::SetFaultInjector(nullptr);
    ::unsetenv("PGAPPNAME");
  }
  std::optional<std::string> Before(std::string_view layout, Operation op) override {
    // The session that sends the statement is left out by its pid, since it may carry the same
    // name and would end itself. The write is then let through, so that the failure comes from the
    // store meeting a dead connection and not from an injected text.
    if (layout == "AMP" && op != Operation::kCommit && ++writes_ == nth_)
      testsupport::RunServerSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
                                name_ + "' AND pid <> pg_backend_pid()");
    return std::nullopt;
  }

 private:
  int nth_, writes_ = 0;
  std::string name_;
};

class BatchOnServerTest : public BatchTest {
 protected:
  bool OnServer() const override { return true; }
};

// Once the connection is gone the client can no longer ask for a rollback; the server drops the
// open transaction by itself. So the first file's three rows must stand with ibc 1, as they were
// committed.
TEST_F(BatchOnServerTest, ADroppedConnectionLeavesTheComparisonAsBeforeTheFileReportsItAndLeavesTheRowMarked) {
  WriteRecords<records::AMN>(File("amn01002.dat"), ManyRecords(3, 1));
  WriteRecords<records::AMN>(File("amn01003.dat"), ManyRecords(10, 2));
  List("amn01002.dat");
  List("amn01003.dat");
  {
    DroppedConnection dropped(3 + 5);
    RunCurrent();
  }
  ASSERT_EQ(1u, Told().size());
  EXPECT_NE(std::string::npos, Told()[0].find("se perdió la conexión con el servidor")) << Told()[0];
  const auto rows = Rows();
  ASSERT_EQ(3u, rows.size());  // the first file whole, nothing of the second
  for (const auto& r : rows) EXPECT_EQ(1, Real5(r.IBC_N));
  EXPECT_EQ((std::vector<int>{0, 1}), (std::vector<int>{MarkOf(1), MarkOf(2)}));
  EXPECT_EQ(0, GLO_TREG);
}

// Another clerk's run holds the comparison file: this run waits for its
// turn, saying so where the progress shows the file, and then goes on.
TEST_F(BatchOnServerTest, ARunWaitsForAnotherWritersFileAndShowsWhomItWaitsFor) {
  WriteRecords<records::AMN>(File("amn01002.dat"), ManyRecords(3, 1));
  // The comparison file exists but is empty: the other process has something to lock, and this run
  // does not ask whether to empty it, which is why no message is expected below.
  WriteRecords<records::AMP>(File("AMP.dat"), {});
  List("amn01002.dat");
  int to_parent[2];
  ASSERT_EQ(0, pipe(to_parent));
  // The child opens the comparison file after the fork, so that it has a connection of its own and
  // is a separate writer to the server.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    records::FileNameVariable name{};
    name.Assign(File("AMP.dat"));
    records::RecordFile<records::AMP> other(name);
    const bool ok = other.Open().ok() && other.Begin().ok();
    // A byte goes out on failure as well: the parent still holds the pipe's writing end, so its
    // read would not see an end of file and would wait on.
    const char c = ok ? 'b' : 'f';
    (void)!write(to_parent[1], &c, 1);
    ::usleep(600 * 1000);
    // _exit leaves without running the test program's destructors and exit handlers, which belong
    // to the parent. The commit, after 600 ms, is what lets the waiting run go on.
    _exit(ok && other.Commit().ok() ? 0 : 1);
  }
  char c = 0;
  // Blocks until the child reports its transaction begun; started earlier, the run could get the
  // file first and have nobody to wait for.
  ASSERT_EQ(1, read(to_parent[0], &c, 1));
  ASSERT_EQ('b', c);
  RunCurrent();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(tk.messages.empty());
  EXPECT_EQ(3u, Rows().size());
  // rfind from position 0 tests for a prefix. Just one text may show the wait, which Waiting
  // writes into GLO_INPUT before it displays the window.
  EXPECT_EQ(1, std::count_if(tk.texts_shown.begin(), tk.texts_shown.end(), [](const std::string& t) {
              return t.rfind("esperando a ampgen de ampgen en el servidor", 0) == 0;
            }));
  // The name has 12 characters and NameInput pads it to 13, hence the one blank. MergeFile assigns
  // it again after Begin, or the waiting text would stay.
  EXPECT_EQ(File("amn01002.dat") + " ", records::ZView(GLO_INPUT));  // the file again after the wait
}

// The kill comes at the 1000th of 2000 writes, with 999 already made in a transaction that nothing
// has committed.
TEST_F(BatchFailureTest, AProcessKilledMidFileLeavesTheComparisonFileAsBeforeThatFile) {
  WriteRecords<records::AMN>(File("amn01002.dat"), ManyRecords(5, 1));
  WriteRecords<records::AMN>(File("amn01003.dat"), ManyRecords(2000, 2));
  List("amn01002.dat");
  RunCurrent();
  const auto before = Snapshot(File("AMP.dat"));
  ASSERT_EQ(5u, before.size());

  // Empties the list, so that the second file is row 1 and the first is not merged again.
  procedure.queue.Free();
  List("amn01003.dat");
  // The file now holds five rows, so the run asks whether to empty it; the negative answer keeps
  // them and goes on to the merge.
  tk.AnswerMessages({toolkit::kButtonNegative});
  // In this style Google Test starts the test program anew for the child and runs the test up to
  // the death statement, so the steps above happen there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FailingWrite killer(1000, /*kill=*/true);
        RunCurrent();
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(before, Snapshot(File("AMP.dat")));
  // Equal rows do not show that the file is sound underneath; SQLite's own check goes through its
  // pages and indexes and prints a single "ok" when it finds nothing.
  const auto check = testsupport::RunCommand({"sqlite3", File("AMP.dat"), "PRAGMA integrity_check"});
  EXPECT_EQ("ok\n", check.out);
}

// "amn01002.dat" padded to 13 characters is the very string "amn01002.dat ", so NameInput has to
// look for the blank before it pads. The two files hold different identities, which shows which
// one was read.
TEST_F(BatchFailureTest, ANameEndingInABlankIsRefusedAndNeverTakenForTheNameWithout) {
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  WriteRecords<records::AMN>(File("amn01003.dat"), {CurrentRecord("2", 2)});
  std::filesystem::copy_file(File("amn01003.dat"), File("amn01002.dat "));  // the store drops a trailing blank
  List("amn01002.dat ");
  List("amn01002.dat");
  RunCurrent();
  EXPECT_EQ((std::vector<std::string>{"Generacion |No se pudo abrir " + File("amn01002.dat ") +
                                      ": el nombre termina en blanco"}),
            Told());
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());  // the file without the blank, once
  EXPECT_EQ("1", rows[0].DOCTO_IDENT.trimmed());
  EXPECT_EQ(1, MarkOf(1));
  EXPECT_EQ(0, MarkOf(2));
}

// Another program takes the comparison file away while a file is merged.
class MovesTheComparisonFile : public records::FaultInjector {
 public:
  MovesTheComparisonFile(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {
    records::SetFaultInjector(this);
  }
  ~MovesTheComparisonFile() override { records::SetFaultInjector(nullptr); }
  // The rename comes just before the commit, with the file's rows already written. An open
  // descriptor follows a renamed file, so the writes raise no error; the commit is let through and
  // has to notice for itself that the name is gone.
  std::optional<std::string> Before(std::string_view layout, Operation op) override {
    if (layout == "AMP" && op == Operation::kCommit) std::filesystem::rename(from_, to_);
    return std::nullopt;
  }

 private:
  std::string from_, to_;
};

TEST_F(BatchFailureTest, AComparisonFileDeletedMidRunEndsTheRunInsteadOfReportingRowsNoOneHas) {
  WriteRecords<records::AMN>(File("amn01002.dat"), ManyRecords(3, 1));
  WriteRecords<records::AMN>(File("amn01003.dat"), ManyRecords(3, 2));
  List("amn01002.dat");
  List("amn01003.dat");
  {
    MovesTheComparisonFile mover(File("AMP.dat"), File("elsewhere.dat"));
    RunCurrent();
  }
  EXPECT_EQ(
      (std::vector<std::string>{"Generacion |No se pudo escribir en " + File("AMP.dat") +
                                ": el archivo fue borrado o reemplazado por otro programa. No se incorporó nada de " +
                                File("amn01002.dat") + " y el proceso se detuvo."}),
      Told());
  EXPECT_TRUE(procedure.counts.ended_early);
  // MergeFile adds a file's counts to the run's after its commit succeeds, so the three rows of
  // the failed one are not reported.
  EXPECT_EQ(0, procedure.counts.rows_added);
  EXPECT_EQ(1, MarkOf(1));
  EXPECT_EQ(1, MarkOf(2));
}

TEST_F(BatchFailureTest, AComparisonFileOfAnotherLayoutEndsTheRunBeforeAnyInputIsRead) {
  WriteRecords<records::AMN>(File("AMP.dat"), {CurrentRecord("1", 1)});
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("2", 2)});
  List("amn01002.dat");
  RunCurrent();
  EXPECT_EQ((std::vector<std::string>{
                "Generacion |No se pudo abrir " + File("AMP.dat") +
                ": es una autoliquidación en formato actual (AMN), no un archivo de comparación (AMP)"}),
            Told());
  EXPECT_EQ(1, MarkOf(1));
  // ProcessRow puts each file's name here as its turn comes; the text still standing shows that no
  // row's turn came.
  EXPECT_STREQ("host input", GLO_INPUT);
}

// Runs the body in a child process without the privileges of root, which
// would write wherever it likes, and reports its messages on stderr.
template <class Body>
void AsUnprivilegedUser(Body body) {
  // The group goes first, since after setuid the process may no longer change it. Exit code 3
  // means the privileges could not be dropped, 1 that the body returned false; both fail the test.
  // A user other than root runs the body as is.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        std::_Exit(body() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BatchFailureTest, AComparisonFileThatCannotBeCreatedEndsTheRun) {
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  ::chmod(dir.path().c_str(), 0555);
  ::chmod(File("amn01002.dat").c_str(), 0644);
  List("amn01002.dat");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The directory is read-only, so the run lock is refused, and Go ends the run before it opens
  // the comparison file. That is why the reason names the lock file and no AMP.dat appears.
  AsUnprivilegedUser([&] {
    RunCurrent();
    // The lock file of one run at a time is the first file the run makes.
    const std::string expected = "Generacion |No se pudo abrir " + File("AMP.dat") + ": " + File(".ampgen-lock") +
                                 ", el bloqueo de una consolidación a la vez, no se puede crear: no se puede escribir "
                                 "en su directorio (permiso denegado)";
    // A failed expectation in the child would not reach the parent's results, so the body compares
    // by hand, prints what was told and answers through the exit code.
    if (Told() != std::vector<std::string>{expected}) {
      for (const auto& m : Told()) std::fprintf(stderr, "message: %s\n", m.c_str());
      return false;
    }
    // The child works on its own copy of the procedure, so its marks have to be read here.
    return MarkOf(1) == 1;
  });
  EXPECT_FALSE(std::filesystem::exists(File("AMP.dat")));
}

TEST_F(BatchFailureTest, AComparisonFileThatCannotBeEmptiedIsNeverMergedInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file owned by another user";
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("NEW", 2)});
  WriteRecords<records::AMP>(File("AMP.dat"), {});
  {
    List("amn01002.dat", 0);
    WriteRecords<records::AMN>(File("amn-old.dat"), {CurrentRecord("OLD", 1)});
    List("amn-old.dat");
    // Run with root's rights, this puts a row into AMP.dat. Without one the second run would not
    // ask whether to empty the file and would go straight to merging.
    RunCurrent();
    procedure.queue.Free();
  }
  const auto before = Snapshot(File("AMP.dat"));
  // A shared directory (sticky, as /tmp is): others may write the file but
  // not delete it, nor replace the copy of its rows, which is root's too.
  WriteRecords<records::AMP>(File("AMP.dat.anterior"), {});
  ::chmod(dir.path().c_str(), 01777);
  ::chmod(File("AMP.dat").c_str(), 0666);
  List("amn01002.dat");
  tk.AnswerMessages({toolkit::kButtonAffirmative});
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AsUnprivilegedUser([&] {
    RunCurrent();
    const std::string expected = "Generacion |No se pudo vaciar " + File("AMP.dat") + ": permiso denegado";
    // Two messages are expected: first the question, answered yes, then the failure at index 1.
    if (Told().size() != 2 || Told()[1] != expected) {
      for (const auto& m : Told()) std::fprintf(stderr, "message: %s\n", m.c_str());
      return false;
    }
    return MarkOf(1) == 1;
  });
  // Unchanged bytes rule out both halves of the harm: the old row was not lost, and "NEW" was not
  // merged beside it.
  EXPECT_EQ(before, Snapshot(File("AMP.dat")));
}

}  // namespace
}  // namespace ampgen
