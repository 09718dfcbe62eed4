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

INSTANTIATE_TEST_SUITE_P(Backends, KeyedRecordStoreTest, ::testing::Values(Backend::kFiles, Backend::kServer),
                         BackendName);

// A text that another tool wrote into the file, through the sqlite3 shell or
// psql, is checked when it is read. On disk texts are read as they stand in
// the file, without a copy: the whole text is checked, also past a zero
// byte, which PostgreSQL's texts cannot hold.
TEST_P(KeyedRecordStoreTest, TextsWrittenByOtherToolsAreCheckedOnReading) {
  const struct {
    const char* in_sqlite;
    const char* on_server;  // nullptr: a text the server cannot hold
    const char* reason;
  } cases[] = {
      {"'EURO €'", "'EURO €'", "el campo APELL_NOMB tiene caracteres que no son ISO-8859-1"},
      {"'A' || char(9) || 'B'", "'A' || chr(9) || 'B'", "el campo APELL_NOMB contiene un carácter de control"},
      {"'A' || char(0) || 'B'", nullptr, "el campo APELL_NOMB contiene un carácter de control"},
  };
  for (const auto& c : cases) {
    const char* value = on_server() ? c.on_server : c.in_sqlite;
    if (value == nullptr) continue;
    SCOPED_TRACE(value);
    const std::string file = "AMP" + std::to_string(&c - cases) + ".dat";
    const std::string path = Path(file);
    WriteRecords<AMP>(path, {AmpRow("1", 1)});
    const std::string sql = "INSERT INTO " + (on_server() ? place.table(file) : std::string("AMP")) +
                            " (\"ANO\", \"MES\", \"EMP_SS\", \"SUCURSAL\", \"SERVICIO\", \"DOCTO_IDENT\", "
                            "\"APELL_NOMB\") VALUES ('2004', '03', '01', '002', '10', '2', " +
                            value + ")";
    if (on_server()) {
      ASSERT_TRUE(testsupport::RunServerSql(sql));
    } else {
      const auto r = testsupport::RunCommand({"sqlite3", path, sql});
      ASSERT_EQ(0, r.exit_code) << r.err;
    }
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok());
    amp.Clear(ClearMode::kLowest);
    ASSERT_TRUE(amp.Set(AMP_LLAVE).ok());
    ASSERT_TRUE(amp.Next().ok());
    const Status s = amp.Next();
    EXPECT_EQ(Status::Code::kError, s.code());
    EXPECT_EQ(c.reason, s.reason());
  }
}

TEST_P(KeyedRecordStoreTest, ComparisonFileIsCreatedWrittenAndKeptAcrossReopening) {
  Path("AMP.dat");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  std::int32_t count = -1;
  ASSERT_TRUE(amp.Records(count).ok());
  EXPECT_EQ(0, count);
  amp.buffer() = AmpRow("79456123", 1500000);
  ASSERT_TRUE(amp.Add().ok());
  amp.buffer() = AmpRow("12345", 999999999);
  ASSERT_TRUE(amp.Add().ok());
  amp.Close();
  amp.Close();  // no effect on a closed file

  ASSERT_TRUE(amp.Open().ok());
  ASSERT_TRUE(amp.Records(count).ok());
  EXPECT_EQ(2, count);
  const AMP expected = AmpRow("12345", 999999999);
  amp.Clear();
  amp.buffer().ANO = "2004";
  amp.buffer().MES = "03";
  amp.buffer().EMP_SS = "01";
  amp.buffer().SUCURSAL = "002";
  amp.buffer().SERVICIO = "10";
  amp.buffer().DOCTO_IDENT = "12345";
  ASSERT_TRUE(amp.Get(AMP_LLAVE).ok());
  EXPECT_EQ(0, std::memcmp(&expected, &amp.buffer(), sizeof(AMP)));  // byte for byte, Ñ and Ú included
}

TEST_P(KeyedRecordStoreTest, FailedGetLeavesTheBufferAsItWasAndPutRewritesTheCurrentRecord) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("1", 100), AmpRow("2", 200)});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  amp.buffer() = AmpRow("3", 777);
  const AMP before = amp.buffer();
  const Status miss = amp.Get(AMP_LLAVE);
  EXPECT_EQ(Status::Code::kNotFound, miss.code());
  EXPECT_EQ(0, std::memcmp(&before, &amp.buffer(), sizeof(AMP)));

  amp.buffer() = AmpRow("2", 0);
  ASSERT_TRUE(amp.Get(AMP_LLAVE).ok());
  EXPECT_EQ(200, (PackedToReal<5, 0>(amp.buffer().IBC_N)));
  SetPacked(amp.buffer().IBC, 150);
  ASSERT_TRUE(amp.Put().ok());
  amp.buffer().DOCTO_IDENT = "9";  // Put rewrites the record, it never moves it
  EXPECT_EQ("el campo DOCTO_IDENT de la clave no se puede cambiar", amp.Put().reason());
  amp.Close();

  const auto rows = ReadRecords<AMP>(name.view().data(), AMP_LLAVE);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(150, (PackedToReal<5, 0>(rows[1].IBC)));
  EXPECT_EQ(200, (PackedToReal<5, 0>(rows[1].IBC_N)));
}

TEST_P(KeyedRecordStoreTest, AddRefusesASecondComparisonRowWithTheSameKey) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("1", 100)});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  amp.buffer() = AmpRow("1 ", 5);  // equal under the padding rule
  const Status s = amp.Add();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ("ya hay un registro con esa clave", s.reason());
}

// Random records over small alphabets, so that keys repeat and blanks,
// accents and Ñ meet in every component.
template <class Record>
std::vector<Record> RandomRecords(std::mt19937& rng, int n);

template <>
std::vector<AMN> RandomRecords<AMN>(std::mt19937& rng, int n) {
  std::vector<AMN> out;
  for (int i = 0; i < n; ++i) {
    AMN r = testsupport::Cleared<AMN>();
    r.ANO = Pick(rng, {"2004", "2003", ""});
    r.MES = Pick(rng, {"01", "1", "12", " 1"});
    r.EMP_SS = Pick(rng, {"01", "0", "A"});
    r.SUCURSAL = Pick(rng, {"002", "002 X", "Ñ", "", "~"});
    r.SERVICIO = Pick(rng, {"10", "1", "1A"});
    r.DOCTO_IDENT = Pick(rng, {"79", "79 1", "8", "É"});
    r.APELL_NOMB = std::to_string(i);  // tells records apart
    SetPacked(r.SAL_BAS, i);
    out.push_back(r);
  }
  return out;
}

template <>
std::vector<AMV> RandomRecords<AMV>(std::mt19937& rng, int n) {
  std::vector<AMV> out;
  for (int i = 0; i < n; ++i) {
    AMV r = testsupport::Cleared<AMV>();
    r.ANO_P = "2004";
    r.MES_P = "03";
    r.NRO_AFILIAC = Pick(rng, {"A1", "A", "B2", ""});
    r.SERVICIO = Pick(rng, {"10", "1", "20"});
    r.CASO = Pick(rng, {"00", "0", "01", ""});
    r.CIA = Pick(rng, {"01", "0100", "02"});
    r.RESTOEMP = Pick(rng, {"002", "", "1"});
    r.APELLIDO = Pick(rng, {"PÉREZ", "PEREZ", "PEÑA", "ÁLVAREZ", "ZAPATA", ""});
    r.NOMBRE = std::to_string(i);
    SetPacked(r.IBC, i);
    out.push_back(r);
  }
  return out;
}

// The key's value: its components' bytes side by side (groups are their
// members' bytes already).
template <class Record>
std::string KeyValue(const Record& r, const KeySpec& key) {
  const RecordLayout& layout = LayoutOf<Record>::value;
  std::string v;
  for (auto component : key.components) {
    const auto* bytes = reinterpret_cast<const char*>(&r);
    if (const auto* f = layout.FindField(component)) v.append(bytes + f->offset, f->size);
    else if (const auto* g = layout.FindGroup(component)) v.append(bytes + g->offset, g->size);
  }
  return v;
}

template <class Record>
void ExpectEveryKeyReadsInOrder(Backend backend) {
  Place place(backend);
  std::mt19937 rng(7);
  const auto rows = RandomRecords<Record>(rng, 300);
  const std::string path = place.file("file.dat");
  WriteRecords<Record>(path, rows);
  const RecordLayout& layout = LayoutOf<Record>::value;
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const auto read = ReadRecords<Record>(path, Key<Record>{k});
    ASSERT_EQ(rows.size(), read.size()) << layout.keys[k].name;
    // In the key's ascending order, by the fixed-width bytes...
    for (std::size_t i = 1; i < read.size(); ++i)
      ASSERT_LE(KeyValue(read[i - 1], layout.keys[k]).compare(KeyValue(read[i], layout.keys[k])), 0)
          << layout.name << ":" << layout.keys[k].name << " at " << i;
    // ...and every record exactly once.
    auto bytes = [](const std::vector<Record>& v) {
      std::vector<std::string> out;
      for (const auto& r : v) out.emplace_back(reinterpret_cast<const char*>(&r), sizeof(Record));
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(bytes(rows), bytes(read)) << layout.keys[k].name;
  }
}

TEST_P(KeyedRecordStoreTest, EveryCurrentFormatKeyYieldsEveryRecordOnceInOrder) {
  ExpectEveryKeyReadsInOrder<AMN>(GetParam());
}
TEST_P(KeyedRecordStoreTest, EveryPreviousFormatKeyYieldsEveryRecordOnceInOrder) {
  ExpectEveryKeyReadsInOrder<AMV>(GetParam());
}

// Reading ahead gives what reading one record at a time gives, also past
// the few blocks the reading thread may run ahead; any other operation ends
// the reading, on every kind of store.
TEST_P(KeyedRecordStoreTest, ReadingAheadGivesTheSameRecordsAndAnyOtherOperationEndsIt) {
  std::mt19937 rng(5);
  const auto rows = RandomRecords<AMN>(rng, 1500);
  WriteRecords<AMN>(Path("ahead.dat"), rows);
  RecordFile<AMN> file(name);
  ASSERT_TRUE(file.Open().ok());
  auto bytes = [&] { return std::string(reinterpret_cast<const char*>(&file.buffer()), sizeof(AMN)); };
  std::vector<std::string> one_by_one, ahead;
  for (auto* read : {&one_by_one, &ahead}) {
    file.Clear(ClearMode::kLowest);
    ASSERT_TRUE(file.Set(AMN_LLAVE1).ok());
    if (read == &ahead) file.store().ReadAhead();
    Status status;
    while ((status = file.Next()).ok()) read->push_back(bytes());
    EXPECT_EQ(Status::Code::kEndOfFile, status.code()) << status.reason();
  }
  EXPECT_EQ(rows.size(), ahead.size());
  EXPECT_EQ(one_by_one, ahead);

  file.Clear(ClearMode::kLowest);
  ASSERT_TRUE(file.Set(AMN_LLAVE1).ok());
  file.store().ReadAhead();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(file.Next().ok());
  EXPECT_EQ(one_by_one[2], bytes());
  ASSERT_TRUE(file.Get(AMN_LLAVE1).ok());  // a record of the third one's key, found again
  EXPECT_EQ(errors::kNoReadingOrder, file.Next().reason());
  ASSERT_TRUE(file.Set(AMN_LLAVE1).ok());  // and a reading begun anew reads on as before
  file.store().ReadAhead();
  ASSERT_TRUE(file.Next().ok());
  file.Close();  // with the reading thread still ahead
}

// A file open only for reading shows one committed state from its open to
// its close, on every kind of store: a report's readings of it agree.
TEST_P(KeyedRecordStoreTest, AReaderSeesOneStateFromOpenToClose) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("1", 100), AmpRow("2", 200)});
  RecordFile<AMP> reader(name), writer(name);
  ASSERT_TRUE(writer.Open().ok());  // first, as a run holds the comparison file open while readers come and go
  ASSERT_TRUE(reader.Open(Access::kReadOnly).ok());
  auto rows = [&] {
    int n = 0;
    reader.Clear(ClearMode::kLowest);
    if (!reader.Set(AMP_LLAVE).ok()) return -1;
    reader.store().ReadAhead();
    while (reader.Next().ok()) ++n;
    return n;
  };
  ASSERT_EQ(2, rows());
  ASSERT_TRUE(writer.Begin().ok());
  writer.buffer() = AmpRow("3", 300);
  ASSERT_TRUE(writer.Add().ok());
  ASSERT_TRUE(writer.Commit().ok());
  writer.Close();
  EXPECT_EQ(2, rows());
  std::int32_t count = 0;
  ASSERT_TRUE(reader.Records(count).ok());
  EXPECT_EQ(2, count);
  reader.Close();
  ASSERT_TRUE(reader.Open(Access::kReadOnly).ok());
  EXPECT_EQ(3, rows());
}

// The server orders and finds exactly as the files do, record for record,
// on the same data, by every key and from every starting value.
template <class Record>
void ExpectServerReadsAsFiles(int seed) {
  Place files(Backend::kFiles), server(Backend::kServer);
  std::mt19937 rng(static_cast<unsigned>(seed));
  const auto rows = RandomRecords<Record>(rng, 400);
  WriteRecords<Record>(files.file("f.dat"), rows);
  WriteRecords<Record>(server.file("f.dat"), rows);
  const RecordLayout& layout = LayoutOf<Record>::value;
  auto bytes = [](const std::vector<Record>& v) {
    std::vector<std::string> out;
    for (const auto& r : v) out.emplace_back(reinterpret_cast<const char*>(&r), sizeof(Record));
    return out;
  };
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    EXPECT_EQ(bytes(ReadRecords<Record>(files.file("f.dat"), Key<Record>{k})),
              bytes(ReadRecords<Record>(server.file("f.dat"), Key<Record>{k})))
        << layout.name << ":" << layout.keys[k].name;
    // From a record's own key value as the start, both give the same rest.
    for (int start : {0, 57, 199}) {
      std::vector<std::string> from[2];
      int side = 0;
      for (const Place* p : {&files, &server}) {
        FileNameVariable n{};
        n.Assign(p->file("f.dat"));
        RecordFile<Record> file(n);
        ASSERT_TRUE(file.Open().ok());
        file.buffer() = rows[static_cast<std::size_t>(start)];
        ASSERT_TRUE(file.Set(Key<Record>{k}).ok());
        while (file.Next().ok()) from[side].emplace_back(reinterpret_cast<const char*>(&file.buffer()), sizeof(Record));
        ++side;
      }
      EXPECT_EQ(from[0], from[1]) << layout.keys[k].name << " from record " << start;
    }
  }
}

TEST(ServerAgainstFiles, CurrentFormatReadsTheSameInEveryKey) { ExpectServerReadsAsFiles<AMN>(11); }
TEST(ServerAgainstFiles, PreviousFormatReadsTheSameInEveryKey) { ExpectServerReadsAsFiles<AMV>(12); }

TEST_P(KeyedRecordStoreTest, SurnameKeyOrdersByCompanyThenTheRestOfTheEmployee) {
  auto row = [](const char* cia, const char* resto) {
    AMV r = testsupport::Cleared<AMV>();
    r.APELLIDO = "GARCIA";
    r.CIA = cia;
    r.RESTOEMP = resto;
    r.SERVICIO = "10";
    return r;
  };
  WriteRecords<AMV>(Path("amv.dat"), {row("02", "1"), row("01", "9"), row("01", "1"), row("1", "0")});
  const auto read = ReadRecords<AMV>(name.view().data(), AMV_LLAVE1);
  std::vector<std::string> order;
  for (const auto& r : read) order.push_back(std::string(r.EMPLEADO()));
  EXPECT_EQ((std::vector<std::string>{"01  1       ", "01  9       ", "02  1       ", "1   0       "}), order);
}

TEST_P(KeyedRecordStoreTest, SetStartsAtTheFirstRecordNotBelowTheBuffer) {
  auto row = [](const char* servicio, const char* apellido) {
    AMV r = testsupport::Cleared<AMV>();
    r.SERVICIO = servicio;
    r.APELLIDO = apellido;
    return r;
  };
  WriteRecords<AMV>(Path("amv.dat"), {row("", ""), row("10", "ABAD"), row("10", "BRAVO"), row("20", "")});
  RecordFile<AMV> amv(name);
  ASSERT_TRUE(amv.Open().ok());
  amv.Clear();
  amv.buffer().SERVICIO = "10";
  amv.buffer().APELLIDO = "B";
  ASSERT_TRUE(amv.Set(AMV_LLAVE3).ok());
  ASSERT_TRUE(amv.Next().ok());
  EXPECT_EQ("BRAVO", amv.buffer().APELLIDO.trimmed());
  // From the lowest values even the all-blank key comes first.
  amv.Clear(ClearMode::kLowest);
  amv.buffer().SERVICIO = "10";  // "10" followed by the lowest surname
  ASSERT_TRUE(amv.Set(AMV_LLAVE3).ok());
  ASSERT_TRUE(amv.Next().ok());
  EXPECT_EQ("ABAD", amv.buffer().APELLIDO.trimmed());
  amv.Clear(ClearMode::kLowest);
  ASSERT_TRUE(amv.Set(AMV_LLAVE3).ok());
  ASSERT_TRUE(amv.Next().ok());
  EXPECT_EQ("", amv.buffer().SERVICIO.trimmed());
  int rest = 0;
  Status s;
  while ((s = amv.Next()).ok()) ++rest;
  EXPECT_EQ(3, rest);
  EXPECT_EQ(Status::Code::kEndOfFile, s.code());
}

TEST_P(KeyedRecordStoreTest, InputFilesAreReadOnly) {
  WriteRecords<AMN>(Path("amn.dat"), {testsupport::Cleared<AMN>()});
  RecordFile<AMN> amn(name);
  ASSERT_TRUE(amn.Open().ok());
  amn.Clear();
  EXPECT_FALSE(amn.Add().ok());
  amn.Close();
  const auto rows = ReadRecords<AMN>(name.view().data(), AMN_LLAVE);
  EXPECT_EQ(1u, rows.size());
}

}  // namespace
}  // namespace records
