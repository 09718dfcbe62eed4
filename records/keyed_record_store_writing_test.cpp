// The keyed record store writing, on both kinds of place: new files in a
// transaction, rollbacks, buffers refused, a reader beside a writer.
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

// A new file written in a transaction, as import and copy write one: what
// the server takes in bulk behaves as record by record.
TEST_P(KeyedRecordStoreTest, ANewFileWrittenInATransactionKeepsKeysCurrentRecordAndRollback) {
  Path("AMP.dat");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open(Access::kCreateNew).ok());
  ASSERT_TRUE(amp.Begin().ok());
  amp.buffer() = AmpRow("1", 1);
  ASSERT_TRUE(amp.Add().ok());
  amp.buffer() = AmpRow("1 ", 2);
  EXPECT_EQ("ya hay un registro con esa clave", amp.Add().reason());
  amp.buffer() = AmpRow("2", 2);
  ASSERT_TRUE(amp.Add().ok());
  SetPacked(amp.buffer().IBC, 77);
  ASSERT_TRUE(amp.Put().ok());  // the record just added is the current one
  ASSERT_TRUE(amp.Commit().ok());
  ASSERT_TRUE(amp.Begin().ok());
  amp.buffer() = AmpRow("3", 3);
  ASSERT_TRUE(amp.Add().ok());
  ASSERT_TRUE(amp.Rollback().ok());
  ASSERT_TRUE(amp.Begin().ok());
  amp.buffer() = AmpRow("2", 2);
  EXPECT_EQ("ya hay un registro con esa clave", amp.Add().reason());  // committed before
  amp.buffer() = AmpRow("3", 3);
  EXPECT_TRUE(amp.Add().ok());  // rolled back before
  ASSERT_TRUE(amp.Commit().ok());
  amp.Close();
  const auto rows = ReadRecords<AMP>(name.view().data(), AMP_LLAVE);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(77, (PackedToReal<5, 0>(rows[1].IBC)));

  // Equal keys where the layout admits them keep the order they were added in.
  Path("amn.dat");
  RecordFile<AMN> amn(name);
  ASSERT_TRUE(amn.Open(Access::kCreateNew).ok());
  ASSERT_TRUE(amn.Begin().ok());
  for (const char* n : {"B", "A", "C"}) {
    amn.buffer() = testsupport::Cleared<AMN>();
    amn.buffer().APELL_NOMB = n;
    ASSERT_TRUE(amn.Add().ok());
  }
  amn.buffer().APELL_NOMB = "Z";
  ASSERT_TRUE(amn.Put().ok());
  ASSERT_TRUE(amn.Commit().ok());
  amn.Close();
  std::string order;
  for (const auto& r : ReadRecords<AMN>(name.view().data(), AMN_LLAVE)) order += r.APELL_NOMB.trimmed();
  EXPECT_EQ("BAZ", order);
}

// Runs `steps` on a new file in one transaction after another: a letter
// adds a record of that document, `|` commits, `!` rolls back. Each record
// is named by its place among the letters. The outcome of each letter: `+`
// added, `-` refused as a repeated key.
template <class Record>
std::string AddInTransactions(RecordFile<Record>& file, std::string_view steps) {
  std::string outcomes;
  EXPECT_TRUE(file.Open(Access::kCreateNew).ok());
  EXPECT_TRUE(file.Begin().ok());
  for (const char step : steps) {
    if (step == '|' || step == '!') {
      EXPECT_TRUE((step == '|' ? file.Commit() : file.Rollback()).ok());
      EXPECT_TRUE(file.Begin().ok());
      continue;
    }
    file.buffer() = testsupport::ClearedWithKey<Record>("200403", std::string(1, step));
    file.buffer().APELL_NOMB = std::to_string(outcomes.size());
    const Status added = file.Add();
    EXPECT_TRUE(added.ok() || added.reason() == errors::kDuplicateKey) << added.reason();
    outcomes += added.ok() ? '+' : '-';
  }
  EXPECT_TRUE(file.Commit().ok());
  file.Close();
  return outcomes;
}

// The same as AddInTransactions, with the letters of each transaction added
// by one AddAll.
template <class Record>
void AddAllInTransactions(RecordFile<Record>& file, std::string_view steps) {
  EXPECT_TRUE(file.Open(Access::kCreateNew).ok());
  std::size_t at = 0, letters = 0;
  while (true) {
    EXPECT_TRUE(file.Begin().ok());
    const Status added = file.store().AddAll([&] {
      if (at == steps.size() || steps[at] == '|' || steps[at] == '!') return false;
      file.buffer() = testsupport::ClearedWithKey<Record>("200403", std::string(1, steps[at]));
      file.buffer().APELL_NOMB = std::to_string(letters++);
      ++at;
      EXPECT_TRUE(file.Add().ok());
      return true;
    });
    EXPECT_TRUE(added.ok()) << added.reason();
    if (at == steps.size()) break;
    EXPECT_TRUE((steps[at++] == '|' ? file.Commit() : file.Rollback()).ok());
  }
  EXPECT_TRUE(file.Commit().ok());
  file.Close();
}

// A new file takes its keys in any order, as record by record: the server's
// store counts them from the last key while they come in order, and from
// every key once one comes out of it, in the transaction in hand or a later
// one, and back to the last key again after a rollback.
TEST_P(KeyedRecordStoreTest, ANewFileTakesItsKeysInAnyOrder) {
  struct Case {
    std::string_view steps;
    std::string_view read_back;  // the current format's records in the order of the stored key
    std::string_view unique;     // the outcomes in the comparison file, whose key is unique
  };
  const Case cases[] = {
      {"AABBC", "0 1 2 3 4", "+-+-+"}, {"BBABCA", "2 5 0 1 3 4", "+-+-+-"},  // out of order in the transaction
      {"AB|AC", "0 2 1 3", "++-+"},                                          // in a later one
      {"CB|A!AB", "3 1 4 0", "++++-"},                                       // rolled back to counts of every key
      {"AC|B!BA", "0 4 3 1", "++++-"},                                       // rolled back to the last key
      {"B|CA!CB", "0 4 3", "++++-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.steps));
    RecordFile<AMN> amn(name);
    Path("amn.dat");
    AddInTransactions(amn, c.steps);
    std::string order;
    for (const auto& r : ReadRecords<AMN>(name.view().data(), AMN_LLAVE))
      order += (order.empty() ? "" : " ") + std::string(r.APELL_NOMB.trimmed());
    EXPECT_EQ(c.read_back, order);
    RecordFile<AMN>(name).Remove().Ignore();

    // The same in whole runs of additions.
    RecordFile<AMN> all(name);
    AddAllInTransactions(all, c.steps);
    order.clear();
    for (const auto& r : ReadRecords<AMN>(name.view().data(), AMN_LLAVE))
      order += (order.empty() ? "" : " ") + std::string(r.APELL_NOMB.trimmed());
    EXPECT_EQ(c.read_back, order) << "added whole";
    RecordFile<AMN>(name).Remove().Ignore();

    Path("AMP.dat");
    RecordFile<AMP> amp(name);
    EXPECT_EQ(c.unique, AddInTransactions(amp, c.steps));
    RecordFile<AMP>(name).Remove().Ignore();
  }
}

TEST_P(KeyedRecordStoreTest, RolledBackWritesLeaveNoTrace) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("1", 1)});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  ASSERT_TRUE(amp.Begin().ok());
  amp.buffer() = AmpRow("2", 2);
  ASSERT_TRUE(amp.Add().ok());
  ASSERT_TRUE(amp.Rollback().ok());
  ASSERT_TRUE(amp.Begin().ok());
  amp.buffer() = AmpRow("3", 3);
  ASSERT_TRUE(amp.Add().ok());
  amp.Close();  // closing without Commit rolls back too
  const auto rows = ReadRecords<AMP>(name.view().data(), AMP_LLAVE);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("1", rows[0].DOCTO_IDENT.trimmed());
}

TEST_P(KeyedRecordStoreTest, RefusesBuffersThatCouldNotComeBackByteForByte) {
  Path("AMP.dat");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  amp.buffer() = AmpRow("1", 1);
  amp.buffer().APELL_NOMB = "TAB\tHERE";
  EXPECT_EQ("el campo APELL_NOMB contiene un carácter de control (código 9)", amp.Add().reason());
  amp.buffer() = AmpRow("1", 1);
  amp.buffer().IBC.bytes[0] = 0xAB;
  EXPECT_EQ("el campo IBC no contiene un decimal empaquetado válido", amp.Add().reason());
}

// In a whole run of additions a buffer the codec refuses is refused in its
// step, and a repeated key ends the run; rolled back, the file is as it was.
TEST_P(KeyedRecordStoreTest, AWholeRunOfAdditionsRefusesWhatAddRefuses) {
  Path("AMP.dat");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open(Access::kCreateNew).ok());
  ASSERT_TRUE(amp.Begin().ok());
  std::vector<std::string> outcomes;
  const char* const documents[] = {"1", "bad", "2", "1", "3"};
  std::size_t next = 0;
  const Status added = amp.store().AddAll([&] {
    if (next == std::size(documents)) return false;
    const std::string document = documents[next++];
    amp.buffer() = AmpRow(document, 1);
    if (document == "bad") amp.buffer().APELL_NOMB = "TAB\tHERE";
    const Status one = amp.Add();
    outcomes.push_back(one.ok() ? "+" : one.reason());
    return true;
  });
  EXPECT_EQ(errors::kDuplicateKey, added.reason());
  EXPECT_EQ((std::vector<std::string>{"+", "el campo APELL_NOMB contiene un carácter de control (código 9)", "+", "+"}),
            outcomes)
      << "no step after the repeated key";
  ASSERT_TRUE(amp.Rollback().ok());
  amp.Close();
  EXPECT_TRUE(ReadRecords<AMP>(name.view().data(), AMP_LLAVE).empty());
}

// Another process writes the comparison file in a transaction it has not
// committed yet; this one reads it meanwhile and sees the committed rows.
TEST_P(KeyedRecordStoreTest, ASecondProcessReadsWhileOneWrites) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("1", 1)});
  int to_child[2], to_parent[2];
  ASSERT_EQ(0, pipe(to_child));
  ASSERT_EQ(0, pipe(to_parent));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RecordFile<AMP> writer(name);
    char c = 0;
    bool ok = writer.Open().ok() && writer.Begin().ok();
    for (int i = 2; ok && i < 1000; ++i) {
      writer.buffer() = AmpRow(std::to_string(i), i);
      ok = writer.Add().ok();
    }
    c = ok ? 'w' : 'f';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    ok = ok && writer.Commit().ok();
    writer.Close();
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(1, read(to_parent[0], &c, 1));
  ASSERT_EQ('w', c);
  {
    RecordFile<AMP> reader(name);
    ASSERT_TRUE(reader.Open(Access::kReadOnly).ok());
    std::int32_t count = 0;
    ASSERT_TRUE(reader.Records(count).ok());
    EXPECT_EQ(1, count);
  }
  ASSERT_EQ(1, write(to_child[1], "c", 1));
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(999u, ReadRecords<AMP>(name.view().data(), AMP_LLAVE).size());
  if (!on_server()) {
    const auto check = testsupport::RunCommand({"sqlite3", name.view().data(), "PRAGMA integrity_check"});
    EXPECT_EQ("ok\n", check.out);
  }
}

// A merge writes without evaluating the table's CHECKs, which rows from a
// record buffer cannot break: rows at every limit, texts of two-byte
// characters to the last one, the largest numbers of both signs, leave a
// file that keeps every rule of its table, still holds them for what is
// written next, and gives its rows back byte for byte.
TEST_P(KeyedRecordStoreTest, AMergeOfRowsAtEveryLimitLeavesAFileThatKeepsItsRules) {
  static constexpr std::string_view kEveryValue[] = {"TIPO_ID", "APELL_NOMB", "SAL_BAS", "IBC_N"};
  WriteRecords<AMP>(Path("AMP.dat"), {});
  std::vector<AMP> rows;
  for (int sign : {1, -1}) {
    AMP r = testsupport::Cleared<AMP>();
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "Ñ";
    wide = *Utf8ToLatin1(wide);  // each field takes as many as it holds
    r.ANO = wide;
    r.MES = wide;
    r.EMP_SS = wide;
    r.SUCURSAL = wide;
    r.SERVICIO = *Utf8ToLatin1(sign > 0 ? "ÿÿ" : "éé");
    r.DOCTO_IDENT = wide;
    r.TIPO_ID = wide;
    r.APELL_NOMB = wide;
    for (auto* p : {&r.SAL_BAS, &r.IBC, &r.COTIZ_OBL, &r.IBC_N, &r.COTIZ_OBL_N}) SetPacked(*p, sign * 999999999.0);
    for (auto* p : {&r.TARIFA, &r.TARIFA_N}) SetPacked(*p, sign * 9999.999);
    r.DIAS_COT = sign > 0 ? INT32_MAX : INT32_MIN;
    r.DIAS_COT_N = sign > 0 ? INT32_MAX : INT32_MIN;
    rows.push_back(r);
  }
  {
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok());
    long long added = 0, updated = 0;
    const Status merged = MergeInKeyOrder(amp, rows, kEveryValue, added, updated);
    ASSERT_TRUE(merged.ok()) << merged.reason();
    EXPECT_EQ(2, added);
  }
  if (on_server()) {
    const std::string table = place.table("AMP.dat");
    EXPECT_TRUE(testsupport::KeepsEveryRule(table));
    EXPECT_NE("", testsupport::ServerSqlError("INSERT INTO " + table + " (\"DOCTO_IDENT\") VALUES ('1 ')"));
    EXPECT_NE("", testsupport::ServerSqlError("INSERT INTO " + table + " (\"ANO\") VALUES ('20041')"));
  } else {
    const auto check = testsupport::RunCommand({"sqlite3", name.view().data(), "PRAGMA integrity_check"});
    EXPECT_EQ("ok\n", check.out);
  }
  const auto back = ReadRecords<AMP>(name.view().data(), AMP_LLAVE);
  ASSERT_EQ(2u, back.size());
  for (const auto& r : rows) {
    EXPECT_TRUE(
        std::any_of(back.begin(), back.end(), [&](const AMP& b) { return std::memcmp(&b, &r, sizeof r) == 0; }));
  }
}

}  // namespace
}  // namespace records
