// `ampgen` on places of the test server, run as a user runs it: the same
// results as on directories, the way between the two, and what concurrent
// and killed runs leave in the comparison.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "records/data_place.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tools/ampgen/program_test_support.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;
using testing::ReadText;

// Runs ampgen and expects it to succeed.
void RunOk(const std::vector<std::string>& args) {
  const auto r = Ampgen(args);
  ASSERT_EQ(0, r.exit_code) << args[0] << ": " << r.err;
}

std::string Exported(const std::string& file) {
  const auto r = Ampgen({"export", file});
  EXPECT_EQ(0, r.exit_code) << file << ": " << r.err;
  return r.out;
}

const std::vector<std::string> kPreviousFiles = {"amv01002.dat", "amv01003.dat", "amv02001.dat"};
const std::vector<std::string> kCurrentFiles = {"amn01002.dat", "amn01003.dat", "amn02001.dat"};

std::vector<std::string> In(const std::string& place, const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(place + f);
  return out;
}

void Consolidate(const std::string& data, const std::vector<std::string>& files, bool previous) {
  std::vector<std::string> args = {"consolidate", "--data", data, "--keep"};
  if (previous) args.push_back("--previous");
  args.insert(args.end(), files.begin(), files.end());
  RunOk(args);
}

TEST(ServerPlaces, TheTwoRunsGiveTheSameComparisonOnAServerAsInADirectory) {
  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  for (const std::string& data : {dir.with_slash(), place.with_slash()}) {
    RunOk({"sample", "--data", data, "--employees", "40"});
    Consolidate(data, In(data, kPreviousFiles), true);
    Consolidate(data, In(data, kCurrentFiles), false);
  }
  const std::string files = Exported(dir.file("AMP.dat"));
  EXPECT_NE(std::string::npos, files.find("\r\n2024,"));
  EXPECT_EQ(files, Exported(place.file("AMP.dat")));
  EXPECT_EQ(
      Ampgen({"report", dir.file("AMP.dat")}).out.substr(Ampgen({"report", dir.file("AMP.dat")}).out.find('\n')),
      Ampgen({"report", place.file("AMP.dat")}).out.substr(Ampgen({"report", place.file("AMP.dat")}).out.find('\n')));
}

// consolidate --delete keeps the old rows in AMP.dat.anterior, and restore
// swaps the two files, in a directory and on a server alike.
TEST(ServerPlaces, DeleteKeepsACopyWhichRestoreSwapsBackAndForth) {
  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  for (const std::string& data : {dir.with_slash(), place.with_slash()}) {
    SCOPED_TRACE(data);
    RunOk({"sample", "--data", data, "--employees", "10"});
    const auto none = Ampgen({"restore", "--data", data});
    EXPECT_EQ(1, none.exit_code);
    // On the test server, whose role is a superuser, a warning line comes first.
    EXPECT_NE(std::string::npos, none.err.find("ampgen restore: " + data +
                                               "AMP.dat.anterior: no copy to put back (a run "
                                               "that empties " +
                                               data + "AMP.dat keeps one)\n"))
        << none.err;
    Consolidate(data, In(data, kPreviousFiles), true);
    const std::string previous = Exported(data + "AMP.dat");
    const auto emptied = Ampgen({"consolidate", "--data", data, "--delete", data + kCurrentFiles[0]});
    ASSERT_EQ(0, emptied.exit_code) << emptied.err;
    EXPECT_NE(std::string::npos, emptied.err.find(data + "AMP.dat was emptied first")) << emptied.err;
    const std::string current = Exported(data + "AMP.dat");
    EXPECT_EQ(previous, Exported(data + "AMP.dat.anterior"));

    for (const auto& [back, kept] : {std::pair{previous, current}, std::pair{current, previous}}) {
      const auto restored = Ampgen({"restore", "--data", data});
      ASSERT_EQ(0, restored.exit_code) << restored.err;
      EXPECT_NE(std::string::npos, restored.out.find(data + "AMP.dat: ")) << restored.out;
      EXPECT_NE(std::string::npos, restored.out.find("(restore again to undo)")) << restored.out;
      EXPECT_EQ(back, Exported(data + "AMP.dat"));
      EXPECT_EQ(kept, Exported(data + "AMP.dat.anterior"));
    }
  }
}

TEST(ServerPlaces, CopyAndImportGoBetweenADirectoryAndAServerAndBackUnchanged) {
  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  RunOk({"sample", "--data", dir.with_slash(), "--employees", "20"});
  for (const auto& f : {kPreviousFiles[0], kCurrentFiles[0]}) {
    RunOk({"copy", dir.file(f), place.file(f)});
    RunOk({"copy", place.file(f), dir.file("back-" + f)});
    EXPECT_EQ(Exported(dir.file(f)), Exported(place.file(f))) << f;
    EXPECT_EQ(Exported(dir.file(f)), Exported(dir.file("back-" + f))) << f;
  }
  // A name taken is refused, and written over with --replace.
  const auto taken = Ampgen({"copy", dir.file(kCurrentFiles[0]), place.file(kCurrentFiles[0])});
  EXPECT_EQ(1, taken.exit_code);
  EXPECT_NE(std::string::npos, taken.err.find("already exists")) << taken.err;
  RunOk({"copy", "--replace", dir.file(kCurrentFiles[1]), place.file(kCurrentFiles[0])});
  EXPECT_EQ(Exported(dir.file(kCurrentFiles[1])), Exported(place.file(kCurrentFiles[0])));

  // An export and import round trip through the server gives the same CSV.
  const std::string csv = dir.file("amn.csv");
  testing::WriteText(csv, Exported(dir.file(kCurrentFiles[2])));
  RunOk({"import", "current", csv, place.file("imported.dat")});
  EXPECT_EQ(ReadText(csv), Exported(place.file("imported.dat")));
  const auto bad = Ampgen({"import", "current", csv, "postgresql://clerk:secreto@h/d/p/x.dat"});
  EXPECT_NE(std::string::npos, bad.err.find("~/.pgpass")) << bad.err;
}

// The store drops a name's trailing blanks, so a file made under such a name
// would be read as another: every command that makes one refuses it before
// it touches the place.
TEST(ServerPlaces, ANameEndingInABlankIsRefusedByEveryCommandThatMakesAFile) {
  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  RunOk({"sample", "--data", dir.with_slash(), "--employees", "3"});
  const std::string source = dir.file(kCurrentFiles[0]);
  testing::WriteText(dir.file("amn.csv"), Exported(source));
  const std::string target = place.file("x.dat ");
  const std::vector<std::vector<std::string>> commands = {
      {"copy", source, target},
      {"copy", "--replace", source, target},
      {"import", "current", dir.file("amn.csv"), target},
      {"import", "--replace", "current", dir.file("amn.csv"), target},
  };
  const std::string no_table_in_place =
      "DO $$ BEGIN IF EXISTS (SELECT FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = '" +
      place.schema() + "') THEN RAISE EXCEPTION 'a table was made'; END IF; END $$";
  for (const auto& args : commands) {
    const auto r = Ampgen(args);
    EXPECT_EQ(1, r.exit_code) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(target + ": the name ends in a blank")) << r.err;
    EXPECT_EQ("", testsupport::ServerSqlError(no_table_in_place)) << args[0] << " " << args[1];
  }
}

// The peak resident memory of a run of ampgen that succeeds, in MiB.
double PeakMib(const std::vector<std::string>& args) {
  std::vector<std::string> all = {AMPGEN_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = testsupport::StartInBackground(all, /*keep_errors=*/true);
  int status = 0;
  rusage usage{};
  if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "ampgen " << args[0] << " failed";
    return 0;
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A copy to a server passes its records on as it reads them: a file ten
// times as long takes next to no more memory.
TEST(ServerPlaces, ACopyToAServerTakesNoMoreMemoryForALongerFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory aside: the shipped build's peak is measured";
#endif
  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  std::vector<double> peaks;
  for (const int count : {10000, 100000}) {
    // Record by record, so that this process, whose peak the copy's
    // includes, stays small.
    const std::string name = "amn" + std::to_string(count) + ".dat";
    records::FileNameVariable variable{};
    variable.Assign(dir.file(name));
    records::RecordFile<records::AMN> file(variable);
    ASSERT_TRUE(file.Open(records::Access::kCreateNew).ok());
    ASSERT_TRUE(file.Begin().ok());
    for (int i = 0; i < count; ++i) {
      file.buffer() = testsupport::ClearedWithKey<records::AMN>("200403", std::to_string(10000000 + i));
      ASSERT_TRUE(file.Add().ok());
    }
    ASSERT_TRUE(file.Commit().ok());
    file.Close();
    peaks.push_back(PeakMib({"copy", dir.file(name), place.file(name)}));
  }
  EXPECT_LT(peaks[1] - peaks[0], 8) << peaks[0] << " MiB for 10,000 records, " << peaks[1] << " MiB for 100,000";
}

// The rows of the comparison per company and branch, which tell its input
// files apart.
std::map<std::string, std::size_t> RowsPerFile(const std::string& comparison) {
  std::map<std::string, std::size_t> rows;
  for (const auto& r : testsupport::ReadRecords<records::AMP>(comparison, records::AMP_LLAVE))
    ++rows[std::string(r.EMP_SS.view()) + std::string(r.SUCURSAL.view())];
  return rows;
}

// Whether the comparison holds every row of some input files and none of
// the others: the state after a whole number of them.
::testing::AssertionResult WholeFiles(const std::map<std::string, std::size_t>& state,
                                      const std::map<std::string, std::size_t>& complete) {
  for (const auto& [file, rows] : state) {
    const auto whole = complete.find(file);
    if (whole == complete.end()) return ::testing::AssertionFailure() << "rows of no input file: " << file;
    if (rows != whole->second)
      return ::testing::AssertionFailure() << file << ": " << rows << " of " << whole->second << " rows";
  }
  return ::testing::AssertionSuccess();
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = {AMPGEN_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::StartInBackground(all);
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Local input files, the comparison on the server: a client killed at any
// moment leaves it as it was after a whole number of files.
TEST(ServerPlaces, AClientKilledMidRunLeavesTheComparisonAfterAWholeNumberOfFiles) {
  testsupport::TempDir dir;
  testsupport::ServerPlace reference, place;
  RunOk({"sample", "--data", dir.with_slash(), "--employees", "3000"});
  const auto inputs = In(dir.with_slash(), kPreviousFiles);
  const auto timed = std::chrono::steady_clock::now();
  Consolidate(reference.with_slash(), inputs, true);
  // Kills land anywhere in a run as long as this one.
  const int run_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timed).count());
  const auto complete = RowsPerFile(reference.file("AMP.dat"));
  ASSERT_EQ(3u, complete.size());

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  const int kKills = 20;
  const auto start = std::chrono::steady_clock::now();
  int killed = 0, finished = 0;
  std::vector<std::string> args = {"consolidate", "--data", place.with_slash(), "--previous", "--delete"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  for (int i = 0; i < kKills; ++i) {
    const pid_t pid = Spawn(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(run_ms / 20, run_ms * 9 / 10)(rng)));
    ::kill(pid, SIGKILL);
    const int code = Wait(pid);
    ++(code == 128 + SIGKILL ? killed : finished);
    if (code != 128 + SIGKILL) {
      ASSERT_EQ(0, code) << "run " << i;
    }
    if (!records::NameTaken(place.file("AMP.dat"))) continue;  // killed before it was made
    ASSERT_TRUE(WholeFiles(RowsPerFile(place.file("AMP.dat")), complete)) << "run " << i << ", seed " << seed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("kill test: %d runs of about %d ms (%d killed, %d finished before the kill), seed %u, %.1f s\n", kKills,
              run_ms, killed, finished, seed, seconds);
  EXPECT_GT(killed, kKills / 2);
}

// Two clerks consolidate into one comparison at the same time while a third
// reads it: the runs take turns file by file, and every reading sees the
// state after a whole number of files.
TEST(ServerPlaces, TwoConsolidatesAndAReaderAtOnce) {
  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  RunOk({"sample", "--data", dir.with_slash(), "--employees", "3000"});
  // The second clerk's files: other companies by their names.
  const std::vector<std::string> others = {"amv05002.dat", "amv05003.dat", "amv06001.dat"};
  for (std::size_t i = 0; i < others.size(); ++i)
    std::filesystem::copy_file(dir.file(kPreviousFiles[i]), dir.file(others[i]));
  testsupport::ServerPlace reference;
  Consolidate(reference.with_slash(), In(dir.with_slash(), kPreviousFiles), true);
  Consolidate(reference.with_slash(), In(dir.with_slash(), others), true);
  const auto complete = RowsPerFile(reference.file("AMP.dat"));
  ASSERT_EQ(6u, complete.size());

  // The comparison exists before the runs start, so that the reader can read it from the first moment.
  testsupport::WriteRecords<records::AMP>(place.file("AMP.dat"), {});
  const auto start = std::chrono::steady_clock::now();
  auto run = [&](const std::vector<std::string>& files) {
    std::vector<std::string> args = {"consolidate", "--data", place.with_slash(), "--previous", "--keep"};
    for (const auto& f : files) args.push_back(dir.file(f));
    return Spawn(args);
  };
  const pid_t a = run(kPreviousFiles), b = run(others);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::atomic<bool> done{false};
  int readings = 0;
  std::set<std::size_t> states;
  std::thread reader([&] {
    while (!done) {
      const auto state = RowsPerFile(place.file("AMP.dat"));
      EXPECT_TRUE(WholeFiles(state, complete));
      states.insert(state.size());
      ++readings;
    }
  });
  EXPECT_EQ(0, Wait(a));
  EXPECT_EQ(0, Wait(b));
  done = true;
  reader.join();
  EXPECT_EQ(complete, RowsPerFile(place.file("AMP.dat")));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("concurrency test: 2 runs of 3 files, %d readings seeing %zu different numbers of files, %.1f s\n",
              readings, states.size(), seconds);
}

// psql on the test server, as its administrator.
testsupport::CommandResult Psql(const std::string& database, const std::string& sql) {
  return testsupport::RunCommand({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, "-c", sql});
}

// Rows that another tool wrote into the comparison on the server, within
// the table's rules but not what a record's field holds: a merge that
// would keep them refuses the comparison before it writes, as export does.
TEST(ServerPlaces, AMergeRefusesAComparisonThatExportRefusesAndWritesNothing) {
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {"'A' || chr(9) || 'B'", "the field APELL_NOMB holds a control character"},
      {"'EURO €'", "the field APELL_NOMB has characters that are not ISO-8859-1"},
  };
  const std::string database = testsupport::TestServerDatabase();
  const std::string db = database.substr(std::string("postgresql:///").size(), database.size() - 15);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testsupport::ServerPlace place;
    RunOk({"sample", "--data", place.with_slash(), "--employees", "12"});
    RunOk({"consolidate", "--data", place.with_slash(), "--previous", "--delete", place.file(kPreviousFiles[0])});
    const std::string table = place.table("AMP.dat");
    ASSERT_EQ(0, Psql(db, "UPDATE " + table + " SET \"APELL_NOMB\" = " + c.value +
                              " WHERE \"DOCTO_IDENT\" = (SELECT max(\"DOCTO_IDENT\") FROM " + table + ")")
                     .exit_code);
    const std::string rows = "SELECT md5(string_agg(t::text, ',' ORDER BY t::text)) FROM " + table + " t";
    const std::string before = testsupport::RunCommand({"psql", "-X", "-At", "-d", db, "-c", rows}).out;
    ASSERT_EQ(33u, before.size());  // the digest and its newline
    const auto merged = Ampgen({"consolidate", "--data", place.with_slash(), "--keep", place.file(kCurrentFiles[0])});
    EXPECT_EQ(1, merged.exit_code);
    EXPECT_NE(std::string::npos, merged.err.find(c.reason)) << merged.err;
    const auto exported = Ampgen({"export", place.file("AMP.dat")});
    EXPECT_EQ(1, exported.exit_code);
    EXPECT_NE(std::string::npos, exported.err.find(c.reason)) << exported.err;
    EXPECT_EQ(before, testsupport::RunCommand({"psql", "-X", "-At", "-d", db, "-c", rows}).out);
  }
}

// A file of a run that the server cannot merge whole where it lies (a name
// that another tool stored with a trailing blank) is read record by record,
// and the files before and after it are merged as well: the run gives the
// comparison that the same files give in a directory.
TEST(ServerPlaces, AFileTheServerCannotMergeWholeIsReadAndTheOthersMerged) {
  const std::string database = testsupport::TestServerDatabase();
  const std::string db = database.substr(std::string("postgresql:///").size(), database.size() - 15);
  testsupport::TempDir dir;
  testsupport::ServerPlace place;
  for (const std::string& data : {dir.with_slash(), place.with_slash()}) {
    RunOk({"sample", "--data", data, "--employees", "12"});
    Consolidate(data, In(data, kPreviousFiles), true);
  }
  const std::string table = place.table(kCurrentFiles[1]);
  ASSERT_EQ(0, Psql(db, "DO $$ DECLARE c record; BEGIN FOR c IN SELECT conname FROM pg_constraint WHERE conrelid = '" +
                            table + "'::regclass AND contype = 'c' LOOP EXECUTE format('ALTER TABLE " + table +
                            " DROP CONSTRAINT %I', c.conname); END LOOP; END $$")
                   .exit_code);
  ASSERT_EQ(0, Psql(db, "UPDATE " + table + " SET \"APELL_NOMB\" = 'PEREZ ' WHERE \"DOCTO_IDENT\" = " +
                            "(SELECT min(\"DOCTO_IDENT\") FROM " + table + ")")
                   .exit_code);
  ASSERT_EQ(0, testsupport::RunCommand({"sqlite3", dir.file(kCurrentFiles[1]),
                                        "UPDATE AMN SET APELL_NOMB = 'PEREZ' "
                                        "WHERE DOCTO_IDENT = (SELECT min(DOCTO_IDENT) FROM AMN)"})
                   .exit_code);
  for (const std::string& data : {dir.with_slash(), place.with_slash()}) {
    SCOPED_TRACE(data);
    const auto run = Ampgen({"consolidate", "--data", data, "--keep", data + kCurrentFiles[0], data + kCurrentFiles[1],
                             data + kCurrentFiles[2]});
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("3 files done, 0 failed")) << run.out;
  }
  const std::string files = Exported(dir.file("AMP.dat"));
  EXPECT_NE(std::string::npos, files.find("PEREZ"));
  EXPECT_EQ(files, Exported(place.file("AMP.dat")));
}

// The administrator's lines of docs/server.md, word for word but for the
// names and the passwords: with them the office's role does everything the
// module does, and the reading role reads.
TEST(ServerPlaces, TheOfficeRoleWithTheLeastRightsDoesEverythingTheModuleDoes) {
  testsupport::TestServerDatabase();  // finds the server
  const std::string n = std::to_string(::getpid());
  const std::string office = "oficina" + n, reader = "lectura" + n, db = "nomina" + n;
  ASSERT_EQ(0, Psql("postgres", "CREATE ROLE " + office + " LOGIN").exit_code);
  ASSERT_EQ(0, Psql("postgres", "CREATE DATABASE " + db).exit_code);
  ASSERT_EQ(0, Psql("postgres", "REVOKE ALL ON DATABASE " + db + " FROM PUBLIC").exit_code);
  ASSERT_EQ(0, Psql("postgres", "GRANT CONNECT, TEMPORARY ON DATABASE " + db + " TO " + office).exit_code);
  for (const std::string& sql :
       {std::string("REVOKE CREATE ON SCHEMA public FROM PUBLIC"), "CREATE SCHEMA ampgen AUTHORIZATION " + office,
        "CREATE SCHEMA bogota AUTHORIZATION " + office, "CREATE ROLE " + reader + " LOGIN",
        "GRANT CONNECT ON DATABASE " + db + " TO " + reader, "GRANT USAGE ON SCHEMA ampgen, bogota TO " + reader,
        "ALTER DEFAULT PRIVILEGES FOR ROLE " + office + " IN SCHEMA ampgen, bogota GRANT SELECT ON TABLES TO " +
            reader})
    ASSERT_EQ(0, Psql(db, sql).exit_code) << sql;

  const std::string place = "postgresql://" + office + "@/" + db + "/bogota/";
  RunOk({"sample", "--data", place, "--employees", "10"});
  Consolidate(place, In(place, kPreviousFiles), true);
  RunOk({"consolidate", "--data", place, "--delete", place + kCurrentFiles[0]});  // drops and makes the comparison
  Consolidate(place, In(place, kPreviousFiles), true);
  testsupport::TempDir dir;
  RunOk({"copy", place + "AMP.dat", dir.file("AMP.dat")});
  RunOk({"copy", "--replace", dir.file("AMP.dat"), place + "AMP.dat"});

  const std::string as_reader = "postgresql://" + reader + "@/" + db + "/bogota/";
  EXPECT_EQ(Exported(place + "AMP.dat"), Exported(as_reader + "AMP.dat"));
  const auto refused = Ampgen({"consolidate", "--data", as_reader, "--keep", as_reader + kCurrentFiles[0]});
  EXPECT_NE(0, refused.exit_code);
  EXPECT_NE(std::string::npos, refused.err.find("permission denied")) << refused.err;
  // Elsewhere the office's role may make nothing.
  const auto elsewhere =
      Ampgen({"sample", "--data", "postgresql://" + office + "@/" + db + "/cali/", "--employees", "1"});
  EXPECT_NE(0, elsewhere.exit_code);

  Psql("postgres", "DROP DATABASE " + db);
  Psql("postgres", "DROP ROLE " + office);
  Psql("postgres", "DROP ROLE " + reader);
}

}  // namespace
}  // namespace ampgen::cli
