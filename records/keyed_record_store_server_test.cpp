// The keyed record store's cases that only a server has: its catalog,
// its tables and its names.
#include "records/keyed_record_store.h"
#include "records/store_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "records/keyed_record_store_test_places.h"
#include "records/layouts/latin1.h"
#include "records/record_file.h"
#include "records/store_errors.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace records {
namespace {

using namespace store_test;

TEST_F(KeyedRecordStoreServerTest, RefusesWhatIsNotARecordFileOfItsLayoutWithAReason) {
  WriteRecords<AMP>(place.file("AMP.dat"), {});
  WriteRecords<AMN>(place.file("amn.dat"), {});
  ASSERT_TRUE(testsupport::RunServerSql("CREATE TABLE " + Table("notes.dat") + " (line text)"));
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case input_cases[] = {
      {"AMP.dat", "es un archivo de comparación (AMP), no una autoliquidación en formato actual (AMN)"},
      {"notes.dat", "no existe"},  // a table of the place, but no record file
      {"absent.dat", "no existe"},
      {"", "es un directorio"},  // the place itself
  };
  for (const auto& c : input_cases) {
    Path(c.file);
    RecordFile<AMN> amn(name);
    const Status s = amn.Open();
    EXPECT_EQ(c.reason, s.reason()) << c.file;
    EXPECT_FALSE(amn.store().is_open());
  }
  Path("amn.dat");
  RecordFile<AMP> amp(name);
  EXPECT_EQ("es una autoliquidación en formato actual (AMN), no un archivo de comparación (AMP)", amp.Open().reason());
  Path("notes.dat");
  EXPECT_EQ("no se puede crear: ya hay en el lugar una tabla con ese nombre que no es un archivo de registros",
            amp.Open().reason());
  // A record file whose table lost a column.
  ASSERT_TRUE(testsupport::RunServerSql("ALTER TABLE " + Table("AMP.dat") + " DROP COLUMN \"IBC_N\""));
  Path("AMP.dat");
  EXPECT_EQ("la tabla AMP no tiene las columnas de un archivo de comparación", amp.Open().reason());
}

TEST_F(KeyedRecordStoreServerTest, NamesWithAPasswordOrWithoutAServerAreRefusedBeforeConnecting) {
  name.Assign("postgresql://clerk:secreto@nominas.invalid/nomina/bogota/AMP.dat");
  RecordFile<AMP> amp(name);
  EXPECT_NE(std::string::npos, amp.Open().reason().find("~/.pgpass"));
  name.Assign("postgresql://nominas.invalid/nomina/bogota/AMP.dat");
  EXPECT_NE(std::string::npos, amp.Open().reason().find("no se puede conectar con el servidor")) << amp.Open().reason();
}

TEST_F(KeyedRecordStoreServerTest, RemoveDropsTheTableButOnlyOfARecordFile) {
  Path("AMP.dat");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  amp.buffer() = AmpRow("1", 1);
  ASSERT_TRUE(amp.Add().ok());
  EXPECT_EQ("está abierto", amp.Remove().reason());
  amp.Close();
  ASSERT_TRUE(amp.Remove().ok());
  EXPECT_EQ("no existe", amp.Remove().reason());
  ASSERT_TRUE(amp.Open().ok());  // created anew, empty
  std::int32_t count = -1;
  ASSERT_TRUE(amp.Records(count).ok());
  EXPECT_EQ(0, count);
  amp.Close();

  ASSERT_TRUE(testsupport::RunServerSql("CREATE TABLE " + Table("notes.dat") + " (line text)"));
  Path("notes.dat");
  RecordFile<AMP> other(name);
  EXPECT_EQ("no existe", other.Remove().reason());
  EXPECT_TRUE(testsupport::RunServerSql("SELECT * FROM " + Table("notes.dat")));
}

TEST_F(KeyedRecordStoreServerTest, AFileWrittenByTheStoreReadsByFieldNameInPsql) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("79456123", 1500000)});
  const std::string database = testsupport::TestServerDatabase();
  const auto r =
      testsupport::RunCommand({"psql", "-X", "-A", "-t", "-d", database.substr(0, database.size() - 1), "-c",
                               "SELECT \"DOCTO_IDENT\", \"IBC\", \"IBC_N\", \"TARIFA_N\", \"APELL_NOMB\" FROM " +
                                   Table("AMP.dat") + " WHERE \"DOCTO_IDENT\" = '79456123'"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("79456123|0|1500000|0.522|NÚÑEZ PEÑA MARÍA\n", r.out);
}

// Quotes, blanks and non-ASCII characters in the names of places and files
// reach the server as they are, never as SQL.
TEST(ServerNames, OddPlaceAndFileNamesHoldRecordFiles) {
  const std::string database = testsupport::TestServerDatabase();
  for (const std::string place : {"Peña \"s\"", "o'b; DROP x", "año 2"}) {
    const std::string prefix = database + place + "/";
    const std::string file = prefix + "a n'\"é\".dat";
    WriteRecords<AMN>(file, {testsupport::Cleared<AMN>()});
    EXPECT_EQ(1u, ReadRecords<AMN>(file, AMN_LLAVE).size()) << place;
    FileNameVariable n{};
    n.Assign(file);
    RecordFile<AMN> amn(n);
    EXPECT_TRUE(amn.Remove().ok()) << place;
    std::string quoted = "\"";
    for (char c : place) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    testsupport::RunServerSql("DROP SCHEMA " + quoted + "\" CASCADE");
  }
}

// What others made on an empty comparison's table (rights, a view) stays
// when a merge fills it.
TEST_F(KeyedRecordStoreServerTest, AMergeIntoAnEmptyComparisonKeepsWhatHangsOnItsTable) {
  struct Case {
    std::string what;
    std::string sql;    // made on the table before the merge
    std::string check;  // fails unless it is still there after it
  };
  const Case cases[] = {
      {"a right", "GRANT SELECT ON {} TO PUBLIC", "SELECT 1 / has_table_privilege('public', '{}', 'SELECT')::int"},
      {"a view", "CREATE VIEW {v} AS SELECT * FROM {}", "SELECT 1 / (count(*) = 3)::int FROM {v}"},
      {"a column's right", "GRANT SELECT (\"IBC\") ON {} TO PUBLIC",
       "SELECT 1 / has_column_privilege('public', '{}', 'IBC', 'SELECT')::int"},
      {"a comment", "COMMENT ON TABLE {} IS 'de la oficina'",
       "SELECT 1 / (obj_description('{}'::regclass) = 'de la oficina')::int"},
      {"nothing", "SELECT 1", "SELECT 1 / (count(*) = 3)::int FROM {}"},
  };
  const auto with = [&](std::string sql, const std::string& file) {
    for (const auto& [mark, what] :
         {std::pair{std::string("{v}"), Table("v" + file)}, {std::string("{}"), Table(file)}})
      for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + what.size()))
        sql.replace(at, mark.size(), what);
    return sql;
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = "AMP" + std::to_string(n++);
    Path(file);
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok());
    amp.Close();
    ASSERT_TRUE(testsupport::RunServerSql(with(c.sql, file))) << c.what;
    ASSERT_TRUE(amp.Open().ok());
    ASSERT_TRUE(amp.store().Begin().ok());
    long long added = 0, updated = 0;
    int next = 0;
    ASSERT_TRUE(amp.store()
                    .Merge(
                        kReplaced,
                        [&](MergeSink& sink) {
                          if (next == 3) return false;
                          ++next;
                          amp.buffer() = AmpRow(std::to_string(next), next);
                          return sink.Take(added, updated).ok();
                        },
                        /*in_stored_order=*/true)
                    .ok());
    ASSERT_TRUE(amp.store().Commit().ok());
    amp.Close();
    EXPECT_EQ(3, added) << c.what;
    EXPECT_TRUE(testsupport::RunServerSql(with(c.check, file))) << c.what;
    EXPECT_EQ(3u, ReadRecords<AMP>(name.view().data(), AMP_LLAVE).size()) << c.what;
  }
}

// Emptying is one step for every reader: at any moment a reader finds the
// comparison with its rows or with none, never missing and never failing.
TEST_F(KeyedRecordStoreServerTest, AReaderAtAnyMomentSeesTheOldComparisonOrTheEmptyOne) {
  constexpr int kRows = 50;
  constexpr int kRounds = 15;
  const std::string path = Path("AMP.dat");
  const auto fill = [&] {
    RecordFile<AMP> amp(name);
    bool ok = amp.Open().ok() && amp.store().Begin().ok();
    for (int i = 0; ok && i < kRows; ++i) {
      amp.buffer() = AmpRow(std::to_string(i), i);
      ok = amp.Add().ok();
    }
    return ok && amp.store().Commit().ok();
  };
  ASSERT_TRUE(fill());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> failures;  // the reader's
  std::thread reader([&] {
    FileNameVariable reader_name{};
    reader_name.Assign(path);
    while (!done) {
      RecordFile<AMP> amp(reader_name);
      Status s = amp.Open(Access::kReadOnly);
      std::int32_t count = -1;
      if (s.ok()) s = amp.Records(count);
      int read = 0;
      if (s.ok()) {
        amp.Clear(ClearMode::kLowest);
        s = amp.Set(AMP_LLAVE);
        while (s.ok() && (s = amp.Next()).ok()) ++read;
        if (s.code() == Status::Code::kEndOfFile) s = Status::Ok();
      }
      if (!s.ok()) failures.push_back(s.reason());
      else if ((count != 0 && count != kRows) || (read != 0 && read != kRows))
        failures.push_back("counted " + std::to_string(count) + ", read " + std::to_string(read));
      ++reads;
    }
  });
  bool emptied = true, filled = true;
  for (int i = 0; i < kRounds && emptied && filled; ++i) {
    RecordFile<AMP> amp(name);
    emptied = amp.Empty().ok();
    filled = fill();
  }
  done = true;
  reader.join();
  EXPECT_TRUE(emptied);
  EXPECT_TRUE(filled);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed readings, the first: " << failures.front();
  EXPECT_GT(reads.load(), kRounds);
  std::printf("emptied %d times under %d readings\n", kRounds, reads.load());
}

}  // namespace
}  // namespace records
