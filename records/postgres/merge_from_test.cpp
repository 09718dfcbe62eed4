// A whole file merged where it lies, by the server or from one file's table
// to the other's: the same rows, counts and last record as Upserts record
// by record, or nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace records {
namespace {

using testsupport::SetPacked;
using testsupport::WriteRecords;

// The comparison row of a current-format record: its key, its identity and
// its values in the current set.
constexpr KeyedRecordStore::ColumnFrom kColumns[] = {
    {"ANO", "ANO"},           {"MES", "MES"},
    {"EMP_SS", "EMP_SS"},     {"SUCURSAL", "SUCURSAL"},
    {"SERVICIO", "SERVICIO"}, {"DOCTO_IDENT", "DOCTO_IDENT"},
    {"TIPO_ID", "TIPO_ID"},   {"APELL_NOMB", "APELL_NOMB"},
    {"SAL_BAS", "SAL_BAS"},   {"IBC_N", "IBC"},
    {"TARIFA_N", "TARIFA"},   {"DIAS_COT_N", "DIAS_COT"},
};
constexpr std::string_view kReplaced[] = {"TIPO_ID", "APELL_NOMB", "SAL_BAS", "IBC_N", "TARIFA_N", "DIAS_COT_N"};

AMN Record(std::string_view period, std::string_view docto, double ibc, std::string_view name = "GARCIA ANA") {
  auto r = testsupport::ClearedWithKey<AMN>(period, docto);
  r.TIPO_ID = "C";
  r.APELL_NOMB = name;
  r.NOVEDAD_V = "sin novedad";
  SetPacked(r.SAL_BAS, 1200000);
  SetPacked(r.IBC, ibc);
  SetPacked(r.TARIFA, 0.522);
  r.DIAS_COT = 30;
  return r;
}

AMP Row(std::string_view period, std::string_view docto, double previous_ibc) {
  auto r = testsupport::ClearedWithKey<AMP>(period, docto);
  r.TIPO_ID = "X";
  SetPacked(r.IBC, previous_ibc);
  SetPacked(r.IBC_N, 7);
  return r;
}

std::vector<std::string> Bytes(const std::vector<AMP>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
  return out;
}

struct Outcome {
  bool done = false;
  long long added = 0, updated = 0;
  std::string last;  // the input's buffer afterwards
  std::string failure;
};

// The input merged into the comparison file in one transaction, by the
// server (MergeFrom) or by one Upsert per record in key order.
// `after_count` runs between the input's count and the merge.
Outcome Merge(const std::string& input, const std::string& comparison, bool by_the_server, int expected_extra = 0,
              const std::function<void()>& after_count = {}) {
  FileNameVariable in_name{}, out_name{};
  in_name.Assign(input);
  out_name.Assign(comparison);
  RecordFile<AMN> amn(in_name);
  RecordFile<AMP> amp(out_name);
  Outcome o;
  Status s = amn.Open();
  std::int32_t n = 0;
  if (s.ok()) s = amn.Records(n);
  if (s.ok() && after_count) after_count();
  if (s.ok()) s = amp.Open();
  if (s.ok()) s = amp.Begin();
  if (s.ok() && by_the_server) {
    s = amp.store().MergeFrom(
        amn.store(), kColumns, kReplaced, n + expected_extra, [] {}, o.added, o.updated, o.done);
  } else if (s.ok()) {
    amn.Clear(ClearMode::kLowest);
    s = amn.Set(AMN_LLAVE);
    while (s.ok() && (s = amn.Next()).ok()) {
      amp.Clear();
      AMP& row = amp.buffer();
      const AMN& r = amn.buffer();
      row.ANO = r.ANO.view(), row.MES = r.MES.view(), row.EMP_SS = r.EMP_SS.view();
      row.SUCURSAL = r.SUCURSAL.view(), row.SERVICIO = r.SERVICIO.view(), row.DOCTO_IDENT = r.DOCTO_IDENT.view();
      row.TIPO_ID = r.TIPO_ID.view(), row.APELL_NOMB = r.APELL_NOMB.view();
      row.SAL_BAS = r.SAL_BAS, row.IBC_N = r.IBC, row.TARIFA_N = r.TARIFA, row.DIAS_COT_N = r.DIAS_COT;
      s = amp.store().Upsert(kReplaced, o.added, o.updated);
    }
    if (s.code() == Status::Code::kEndOfFile) s = Status::Ok();
    o.done = s.ok();
  }
  if (s.ok()) s = amp.Commit();
  o.failure = s.ok() ? "" : s.reason();
  o.last.assign(reinterpret_cast<const char*>(&amn.buffer()), sizeof(AMN));
  return o;
}

// Unordered keys, two records of one key, two periods, a name of 30
// characters beyond ASCII, and a key the comparison file holds already.
std::vector<AMN> Input() {
  return {Record("200403", "30", 300), Record("200403", "10", 100, "ÑÚÑEZ ÁLVAREZ MARÍA JOSÉ PEÑAÜÇ"),
          Record("200312", "20", 200), Record("200403", "10", 150), Record("200405", "99", 990)};
}

// The files of a test, in a directory or in a place of the server.
struct Where {
  bool on_server;
  bool holding;  // whether the comparison file holds rows before the merge
};

std::string CaseName(const ::testing::TestParamInfo<Where>& p) {
  return std::string(p.param.on_server ? "Server" : "Files") + (p.param.holding ? "Holding" : "Empty");
}

class MergeFromTest : public ::testing::TestWithParam<Where> {
 protected:
  bool holding() const { return GetParam().holding; }
  bool on_server() const { return GetParam().on_server; }
  std::string File(const std::string& name) const { return on_server() ? place.file(name) : dir.file(name); }
  void SetUp() override {
    WriteRecords<AMN>(File("amn01002.dat"), Input());
    const std::vector<AMP> before =
        holding() ? std::vector<AMP>{Row("200403", "10", 5000), Row("200101", "77", 6000)} : std::vector<AMP>{};
    WriteRecords<AMP>(File("AMP.dat"), before);
    WriteRecords<AMP>(File("REF.dat"), before);
  }
  std::vector<AMP> Rows(const std::string& name) { return testsupport::ReadRecords<AMP>(File(name), AMP_LLAVE); }
  // SQL on the input's table, past the rules of the table (as a user's tool
  // may have left it), in the dialect of where it lies.
  bool OnInput(const std::string& server_sql, const std::string& sqlite_sql) {
    if (on_server()) {
      return testsupport::RunServerSql(
                 "DO $$ DECLARE c record; BEGIN FOR c IN SELECT conname FROM pg_constraint WHERE conrelid = '\"" +
                 place.schema() +
                 "\".\"amn01002.dat\"'::regclass AND contype = 'c' LOOP EXECUTE format('ALTER TABLE \"" +
                 place.schema() + "\".\"amn01002.dat\" DROP CONSTRAINT %I', c.conname); END LOOP; END $$") &&
             testsupport::RunServerSql("UPDATE \"" + place.schema() + "\".\"amn01002.dat\" SET " + server_sql);
    }
    return testsupport::RunCommand(
               {"sqlite3", File("amn01002.dat"), "PRAGMA ignore_check_constraints = ON; UPDATE AMN SET " + sqlite_sql})
               .exit_code == 0;
  }

  testsupport::ServerPlace place;
  testsupport::TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Places, MergeFromTest,
                         ::testing::Values(Where{true, false}, Where{true, true}, Where{false, false},
                                           Where{false, true}),
                         CaseName);

TEST_P(MergeFromTest, AWholeFileMergedWhereItLiesLeavesWhatUpsertsRecordByRecordLeave) {
  const Outcome reference = Merge(File("amn01002.dat"), File("REF.dat"), false);
  const Outcome merged = Merge(File("amn01002.dat"), File("AMP.dat"), true);
  ASSERT_EQ("", merged.failure);
  ASSERT_TRUE(merged.done);
  EXPECT_EQ(Bytes(Rows("REF.dat")), Bytes(Rows("AMP.dat")));
  EXPECT_EQ(reference.added, merged.added);
  EXPECT_EQ(reference.updated, merged.updated);
  EXPECT_EQ(holding() ? 3 : 4, merged.added);
  EXPECT_EQ(reference.last, merged.last);  // the last record in key order
  const auto rows = Rows("AMP.dat");
  const auto ten = std::find_if(rows.begin(), rows.end(), [](const AMP& r) { return r.DOCTO_IDENT.trimmed() == "10"; });
  ASSERT_NE(rows.end(), ten);
  EXPECT_EQ(150, (PackedToReal<5, 0>(ten->IBC_N)));                 // the later record of the key
  EXPECT_EQ(holding() ? 5000 : 0, (PackedToReal<5, 0>(ten->IBC)));  // the other set as stored
  // The comparison keeps its rules, for the rows merged and those to come.
  if (on_server()) {
    EXPECT_TRUE(testsupport::KeepsEveryRule(place.table("AMP.dat")));
    EXPECT_NE("", testsupport::ServerSqlError("INSERT INTO " + place.table("AMP.dat") +
                                              " (\"DOCTO_IDENT\", \"APELL_NOMB\") VALUES ('11', 'PEREZ ')"));
  } else {
    const auto check = testsupport::RunCommand({"sqlite3", File("AMP.dat"), "PRAGMA integrity_check"});
    EXPECT_EQ("ok\n", check.out);
    EXPECT_NE(0, testsupport::RunCommand(
                     {"sqlite3", File("AMP.dat"),
                      "INSERT INTO AMP (DOCTO_IDENT, APELL_NOMB) VALUES ('11', '" + std::string(31, 'P') + "')"})
                     .exit_code);
  }
}

// Whatever the reading record by record would refuse or write otherwise
// than as it stands is left to it, with nothing written.
TEST_P(MergeFromTest, AFileThatCannotBeMergedAsTheReadingWouldIsLeftToItUntouched) {
  // A server's column holds exactly the places of its field: the last two
  // cases are for files only.
  struct Case {
    std::string what, on_server, in_file;
  } const cases[] = {
      {"a control character", "\"NOVEDAD_V\" = 'a' || chr(9) || 'b' WHERE \"DOCTO_IDENT\" = '20'",
       "NOVEDAD_V = 'a' || char(9) || 'b' WHERE DOCTO_IDENT = '20'"},
      {"not ISO-8859-1", "\"EMPLEADO\" = 'E' || chr(8364) WHERE \"DOCTO_IDENT\" = '30'",
       "EMPLEADO = 'E' || char(8364) WHERE DOCTO_IDENT = '30'"},
      {"longer than its field", "\"COD_NEPS\" = 'ABCDE' WHERE \"DOCTO_IDENT\" = '99'",
       "COD_NEPS = 'ABCDE' WHERE DOCTO_IDENT = '99'"},
      {"written without its blank", "\"APELL_NOMB\" = 'PEREZ ' WHERE \"DOCTO_IDENT\" = '99'",
       "APELL_NOMB = 'PEREZ ' WHERE DOCTO_IDENT = '99'"},
      {"more places than its field", "", "TARIFA_CT = 0.5225 WHERE DOCTO_IDENT = '99'"},
      {"a rate read back as another number", "", "TARIFA = 0.1 + 0.2 WHERE DOCTO_IDENT = '99'"},
  };
  const auto before = Bytes(Rows("AMP.dat"));
  for (const auto& c : cases) {
    if (on_server() && c.on_server.empty()) continue;
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(OnInput(c.on_server, c.in_file));
    const Outcome merged = Merge(File("amn01002.dat"), File("AMP.dat"), true);
    EXPECT_EQ("", merged.failure);
    EXPECT_FALSE(merged.done);
    EXPECT_EQ(before, Bytes(Rows("AMP.dat")));
    // The input as it was.
    FileNameVariable name{};
    name.Assign(File("amn01002.dat"));
    ASSERT_TRUE(RecordFile<AMN>(name).Remove().ok());
    WriteRecords<AMN>(File("amn01002.dat"), Input());
  }
  // A count other than the one the caller read.
  const Outcome miscounted = Merge(File("amn01002.dat"), File("AMP.dat"), true, 1);
  EXPECT_EQ("", miscounted.failure);
  EXPECT_FALSE(miscounted.done);
  EXPECT_EQ(before, Bytes(Rows("AMP.dat")));
  if (!on_server()) return;
  // Records rewritten after the count, as many as before, into two of one
  // key where there were none.
  ASSERT_TRUE(testsupport::RunServerSql("DELETE FROM " + place.table("amn01002.dat") +
                                        " WHERE \"DOCTO_IDENT\" = '10' AND \"SEQ\" = 2"));
  const Outcome rewritten = Merge(place.file("amn01002.dat"), place.file("AMP.dat"), true, 0, [&] {
    ASSERT_TRUE(testsupport::RunServerSql(
        "UPDATE \"" + place.schema() +
        "\".\"amn01002.dat\" SET \"DOCTO_IDENT\" = '10', \"SEQ\" = 2 WHERE \"DOCTO_IDENT\" = '30'"));
  });
  EXPECT_EQ("", rewritten.failure);
  EXPECT_FALSE(rewritten.done);
  EXPECT_EQ(before, Bytes(Rows("AMP.dat")));
}

// Several inputs merged in one transaction, as a batch run merges its
// files: whether each was merged whole.
std::vector<bool> MergeEach(const std::vector<std::string>& inputs, const std::string& comparison) {
  FileNameVariable out_name{};
  out_name.Assign(comparison);
  RecordFile<AMP> amp(out_name);
  std::vector<bool> done;
  Status s = amp.Open();
  if (s.ok()) s = amp.Begin();
  for (const auto& input : inputs) {
    FileNameVariable in_name{};
    in_name.Assign(input);
    RecordFile<AMN> amn(in_name);
    std::int32_t n = 0;
    bool merged = false;
    long long added = 0, updated = 0;
    if (s.ok()) s = amn.Open();
    if (s.ok()) s = amn.Records(n);
    if (s.ok())
      s = amp.store().MergeFrom(
          amn.store(), kColumns, kReplaced, n, [] {}, added, updated, merged);
    done.push_back(merged);
  }
  if (s.ok()) s = amp.Commit();
  EXPECT_EQ("", s.ok() ? "" : s.reason());
  return done;
}

// A file that cannot be merged leaves nothing of its own and takes nothing
// of the one before, and the next one goes in as well: on files, into the
// new file that the first began; on a server, in the same transaction,
// whether the file was declined by its rows or by a writer at work on it.
TEST_P(MergeFromTest, AFileLeftToTheReadingInARunOfSeveralLeavesTheOthersMerged) {
  WriteRecords<AMN>(File("amn01003.dat"), {Record("200501", "40", 400), Record("200403", "10", 410)});
  WriteRecords<AMN>(File("amn01004.dat"), {Record("200312", "20", 250), Record("200601", "50", 500)});
  const std::vector<AMP> before = Rows("AMP.dat");
  ASSERT_EQ(Bytes(before), Bytes(Rows("REF.dat")));
  ASSERT_EQ("", Merge(File("amn01003.dat"), File("REF.dat"), false).failure);
  ASSERT_EQ("", Merge(File("amn01004.dat"), File("REF.dat"), false).failure);
  const auto run = [&](const std::string& comparison) {
    WriteRecords<AMP>(File(comparison), before);
    EXPECT_EQ((std::vector<bool>{true, false, true}),
              MergeEach({File("amn01003.dat"), File("amn01002.dat"), File("amn01004.dat")}, File(comparison)));
    EXPECT_EQ(Bytes(Rows("REF.dat")), Bytes(Rows(comparison)));
  };
  if (on_server()) {
    SCOPED_TRACE("a writer at work on it");
    testsupport::ServerSession writer;
    ASSERT_TRUE(
        writer.Run("BEGIN; INSERT INTO " + place.table("amn01002.dat") + " (\"ANO\", \"SEQ\") VALUES ('1999', 1)"));
    run("HELD.dat");
    EXPECT_TRUE(writer.Run("ROLLBACK"));
  }
  SCOPED_TRACE("a record that does not read back");
  ASSERT_TRUE(OnInput("\"NOVEDAD_V\" = 'a' || chr(9) || 'b' WHERE \"DOCTO_IDENT\" = '20'",
                      "NOVEDAD_V = 'a' || char(9) || 'b' WHERE DOCTO_IDENT = '20'"));
  run("RUN.dat");
}

TEST(ServerMergeFrom, AWriterAtWorkOnTheInputLeavesItToTheReadingWithoutWaiting) {
  testsupport::ServerPlace place;
  WriteRecords<AMN>(place.file("amn01002.dat"), Input());
  WriteRecords<AMP>(place.file("AMP.dat"), {});
  testsupport::ServerSession writer;
  ASSERT_TRUE(writer.Run("BEGIN; INSERT INTO \"" + place.schema() +
                         "\".\"amn01002.dat\" (\"ANO\", \"SEQ\") VALUES ('1999', 1)"));
  const auto start = std::chrono::steady_clock::now();
  const Outcome merged = Merge(place.file("amn01002.dat"), place.file("AMP.dat"), true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ("", merged.failure);
  EXPECT_FALSE(merged.done);
  EXPECT_TRUE(writer.Run("ROLLBACK"));
}

// A merge into an empty comparison whose new table cannot take the old
// one's place, held by a reader, copies its rows into the old one instead;
// a whole file merged next in the same transaction goes in as well.
TEST(ServerMergeFrom, AComparisonHeldByAReaderWhileItFillsTakesTheNextFileWhole) {
  testsupport::ServerPlace place;
  WriteRecords<AMN>(place.file("amn01002.dat"), Input());
  WriteRecords<AMP>(place.file("AMP.dat"), {});
  testsupport::ServerSession reader;
  ASSERT_TRUE(reader.Run("BEGIN; SELECT count(*) FROM " + place.table("AMP.dat")));
  FileNameVariable in_name{}, out_name{};
  in_name.Assign(place.file("amn01002.dat"));
  out_name.Assign(place.file("AMP.dat"));
  RecordFile<AMN> amn(in_name);
  RecordFile<AMP> amp(out_name);
  const std::vector<AMP> rows = {Row("200101", "77", 6000), Row("200403", "10", 5000)};
  std::size_t next = 0;
  long long added = 0, updated = 0;
  bool done = false;
  std::int32_t n = 0;
  Status s = amp.Open();
  if (s.ok()) s = amp.Begin();
  if (s.ok())
    s = amp.store().Merge(
        kReplaced,
        [&](MergeSink& sink) {
          if (next == rows.size()) return false;
          amp.buffer() = rows[next++];
          return sink.Take(added, updated).ok();
        },
        /*in_stored_order=*/true, static_cast<std::int64_t>(rows.size()));
  if (s.ok()) s = amn.Open();
  if (s.ok()) s = amn.Records(n);
  if (s.ok())
    s = amp.store().MergeFrom(
        amn.store(), kColumns, kReplaced, n, [] {}, added, updated, done);
  if (s.ok()) s = amp.Commit();
  EXPECT_EQ("", s.ok() ? "" : s.reason());
  EXPECT_TRUE(done);
  EXPECT_TRUE(reader.Run("ROLLBACK"));
  EXPECT_EQ(5u, testsupport::ReadRecords<AMP>(place.file("AMP.dat"), AMP_LLAVE).size());
}

}  // namespace
}  // namespace records
