// How the store names and opens a record file: the name is a path and never
// an SQLite URI, other programs' locks are waited for, a transaction cut short
// by a crash is undone before anything is read, a table that is not the one
// the store makes is refused, and a file the store created but could not
// initialise is not left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "records/record_file.h"
#include "tests/support/crashed_writer.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace records {
namespace {

AMN Employee(std::string_view docto) {
  auto r = testsupport::Cleared<AMN>();
  r.ANO = "2024";
  r.MES = "01";
  r.EMP_SS = "01";
  r.SUCURSAL = "002";
  r.SERVICIO = "01";
  r.DOCTO_IDENT = docto;
  testsupport::SetPacked(r.IBC, 1300000);
  return r;
}

std::vector<AMN> Employees(int n) {
  std::vector<AMN> rows;
  for (int i = 0; i < n; ++i) rows.push_back(Employee(std::to_string(1000 + i)));
  return rows;
}

void Sql(const std::string& file, const std::string& sql) {
  const auto r = testsupport::RunCommand({"sqlite3", file, sql});
  ASSERT_EQ(0, r.exit_code) << r.err;
}

class RecordFileOpeningTest : public ::testing::Test {
 protected:
  // Runs in the test's directory, so that bare names are names in it.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  Status OpenAmn(const std::string& name_text, std::int32_t* count = nullptr, int wait_ms = kDefaultLockWaitMs) {
    name.Assign(name_text);
    RecordFile<AMN> file(name);
    file.store().SetOptions({.lock_wait_ms = wait_ms});
    Status status = file.Open(Access::kReadOnly);
    if (status.ok() && count != nullptr) status = file.Records(*count);
    return status;
  }

  // In a death test's child: opens amn.dat as the user nobody, and ends
  // with 0 when the open fails, its reason on standard error.
  [[noreturn]] void OpenAmnAsAnotherUser() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
    const Status status = OpenAmn("amn.dat");
    std::fprintf(stderr, "%s\n", status.reason().c_str());
    std::_Exit(status.ok() ? 1 : 0);
  }

  testsupport::TempDir dir;
  FileNameVariable name{};
  std::filesystem::path previous_;
};

TEST_F(RecordFileOpeningTest, ANameIsAPathAndNeverAnSqliteUri) {
  testsupport::WriteRecords<AMN>("amn.dat", Employees(3));
  testsupport::WriteRecords<AMN>("file:amn.dat", Employees(5));
  testsupport::WriteRecords<AMN>(":memory:", Employees(7));
  struct Case {
    std::string name;
    std::int32_t records;
  };
  const Case cases[] = {{"file:amn.dat", 5}, {":memory:", 7}, {dir.file("file:amn.dat"), 5}};
  for (const auto& c : cases) {
    std::int32_t count = -1;
    ASSERT_TRUE(OpenAmn(c.name, &count).ok()) << c.name;
    EXPECT_EQ(c.records, count) << c.name;
  }
  // A comparison file named like a URI is made on disk under that very name.
  name.Assign("file:m?mode=memory&");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  amp.Close();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("file:m?mode=memory&")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("m")));
}

TEST_F(RecordFileOpeningTest, WhatIsNotAPlainFileIsRefusedBeforeItIsOpened) {
  ASSERT_EQ(0, ::mkfifo("amn-fifo.dat", 0600));
  const Status status = OpenAmn("amn-fifo.dat");  // would wait forever for a writer if opened
  EXPECT_EQ("no es un archivo normal", status.reason());
}

TEST_F(RecordFileOpeningTest, ALockIsWaitedForAndOneThatOutlastsTheWaitIsNamed) {
  testsupport::WriteRecords<AMN>("amn.dat", Employees(3));
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open("amn.dat", &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  const Status refused = OpenAmn("amn.dat", nullptr, 100);
  EXPECT_EQ(0u, refused.reason().find("está bloqueado por otro proceso")) << refused.reason();

  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  std::int32_t count = -1;
  const Status waited = OpenAmn("amn.dat", &count);
  release.join();
  sqlite3_close(other);
  EXPECT_TRUE(waited.ok()) << waited.reason();
  EXPECT_EQ(3, count);
}

TEST_F(RecordFileOpeningTest, AFileLeftInsideATransactionIsReadAsItsLastCommittedState) {
  testsupport::WriteRecords<AMN>("amn.dat", Employees(300));
  ASSERT_TRUE(testsupport::DieInsideATransaction("amn.dat", "AMN"));
  std::int32_t count = -1;
  const Status status = OpenAmn("amn.dat", &count);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_EQ(300, count);
  EXPECT_EQ(300u, testsupport::ReadRecords<AMN>("amn.dat", AMN_LLAVE).size());
  EXPECT_FALSE(std::filesystem::exists("amn.dat-journal"));
}

TEST_F(RecordFileOpeningTest, AFileLeftInsideATransactionThatCannotBeRepairedIsRefusedWithTheReason) {
  testsupport::WriteRecords<AMN>("amn.dat", Employees(300));
  ASSERT_TRUE(testsupport::DieInsideATransaction("amn.dat", "AMN"));
  // A reader who may read the file but not write it; root writes anywhere,
  // so the reader is another user.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod("amn.dat", 0644);
  ::chmod("amn.dat-journal", 0644);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenAmnAsAnotherUser(), ::testing::ExitedWithCode(0),
              "quedó a medio escribir y no se pudo reparar: .* \\(hace falta permiso de escritura\\)");
  EXPECT_TRUE(std::filesystem::exists("amn.dat-journal"));
}

// A file in write-ahead-log mode is read through its shared-memory file,
// which SQLite makes beside it: where it is missing and the directory
// cannot be written, the reason says so, with or without a log beside it.
TEST_F(RecordFileOpeningTest, AWalFileWithoutItsSharedMemoryInADirectoryThatCannotBeWrittenSaysWhy) {
  for (const bool with_log : {false, true}) {
    SCOPED_TRACE(with_log ? "with its log" : "without its log");
    ::chmod(dir.path().c_str(), 0755);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(std::string("amn.dat") + suffix);
    testsupport::WriteRecords<AMN>("amn.dat", Employees(3));
    Sql("amn.dat", "PRAGMA journal_mode = WAL");
    ASSERT_FALSE(std::filesystem::exists("amn.dat-shm"));
    if (with_log) std::fclose(std::fopen("amn.dat-wal", "w"));
    ::chmod("amn.dat", 0644);
    ::chmod(dir.path().c_str(), 0555);
    // Root writes anywhere, so the reader is another user.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        OpenAmnAsAnotherUser(), ::testing::ExitedWithCode(0),
        "^está en modo WAL sin su archivo -shm, que no se puede crear: no se puede escribir en su directorio\n");
    ::chmod(dir.path().c_str(), 0755);
  }
}

// Tables with the columns of a layout, but without what the store makes
// sure of: every value of its type, none missing, within the field.
TEST_F(RecordFileOpeningTest, ATableWithTheRightColumnsButOtherRulesIsRefusedNamingTheColumn) {
  struct Case {
    std::string label;
    std::string sql;  // run on a file of 3 good records
    std::string reason;
  };
  const std::string rebuild = "CREATE TABLE T AS SELECT * FROM AMN; DROP TABLE AMN; ALTER TABLE T RENAME TO AMN; ";
  const Case cases[] = {
      {"rebuilt without its rules", rebuild + "UPDATE AMN SET APELL_NOMB = NULL",
       "la columna ANO de la tabla AMN no tiene el tipo y las reglas de los archivos de registros"},
      {"one column loosened",
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '\"IBC\" INTEGER NOT NULL', "
       "'\"IBC\" ANY') WHERE name = 'AMN'",
       "la columna IBC de la tabla AMN no tiene el tipo y las reglas de los archivos de registros"},
      {"not strict",
       "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, ', STRICT', '') WHERE name = 'AMN'",
       "la tabla AMN no está definida como la de los archivos de registros (STRICT, clave)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("amn.dat");
    testsupport::WriteRecords<AMN>("amn.dat", Employees(3));
    Sql("amn.dat", c.sql);
    EXPECT_EQ(c.reason, OpenAmn("amn.dat").reason());
  }
}

TEST_F(RecordFileOpeningTest, AComparisonFileThatCannotBeInitialisedIsNotLeftBehind) {
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // A disk with no room: every write past 0 bytes fails.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    FileNameVariable amp_name{};
    amp_name.Assign("AMP.dat");
    RecordFile<AMP> amp(amp_name);
    ::_exit(amp.Open().ok() ? 1 : 0);
  }
  int wstatus = 0;
  ASSERT_EQ(child, ::waitpid(child, &wstatus, 0));
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(0, WEXITSTATUS(wstatus)) << "the open succeeded on a full disk";
  EXPECT_FALSE(std::filesystem::exists("AMP.dat"));
  EXPECT_FALSE(std::filesystem::exists("AMP.dat-journal"));
}

// Another program deletes or replaces the file while it is being written:
// the commit fails instead of landing where no one will find it.
TEST_F(RecordFileOpeningTest, ACommitFailsWhenThePathNoLongerNamesTheOpenedFile) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    std::filesystem::remove("AMP.dat");
    name.Assign("AMP.dat");
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok());
    ASSERT_TRUE(amp.Begin().ok());
    amp.Clear();
    amp.buffer().DOCTO_IDENT = "1";
    ASSERT_TRUE(amp.Add().ok());
    std::filesystem::rename("AMP.dat", "moved.dat");
    if (replace) testsupport::WriteRecords<AMP>("AMP.dat", {});
    const Status committed = amp.Commit();
    EXPECT_EQ("el archivo fue borrado o reemplazado por otro programa", committed.reason());
    amp.Close();
    std::filesystem::remove("moved.dat");
  }
}

}  // namespace
}  // namespace records
