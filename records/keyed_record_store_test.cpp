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

#include "records/layouts/latin1.h"
#include "records/record_file.h"
#include "records/store_errors.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace records {
namespace {

using testsupport::ReadRecords;
using testsupport::SetPacked;
using testsupport::WriteRecords;

// Where a test keeps its record files: a directory of SQLite files, or a
// place on the test run's PostgreSQL server.
enum class Backend { kFiles, kServer };

void PrintTo(Backend backend, std::ostream* os) { *os << (backend == Backend::kFiles ? "files" : "server"); }

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kFiles ? "Files" : "Server";
}

// One Merge whose steps each Upsert the next of `rows`, which come in the
// stored key's order.
Status MergeInKeyOrder(RecordFile<AMP>& amp, const std::vector<AMP>& rows, std::span<const std::string_view> replaced,
                       long long& added, long long& updated) {
  std::size_t next = 0;
  return amp.store().Merge(
      [&] {
        if (next == rows.size()) return false;
        amp.buffer() = rows[next++];
        return amp.store().Upsert(replaced, added, updated).ok();
      },
      /*in_stored_order=*/true);
}

// The file a test opens: its name variable names `path`.
std::string Named(FileNameVariable& name, const std::string& path) {
  name.Assign(path);
  return path;
}

// A fresh place of one kind or the other for one test.
class Place {
 public:
  explicit Place(Backend backend) {
    if (backend == Backend::kFiles)
      dir_ = std::make_unique<testsupport::TempDir>();
    else
      server_ = std::make_unique<testsupport::ServerPlace>();
  }
  std::string file(const std::string& name) const { return dir_ ? dir_->file(name) : server_->file(name); }
  // A server file's table, quoted for SQL typed by hand.
  std::string table(const std::string& name) const { return server_->table(name); }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
  std::unique_ptr<testsupport::ServerPlace> server_;
};

// The cases that hold for every backend.
class KeyedRecordStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  Place place{GetParam()};
  FileNameVariable name{};
  bool on_server() const { return GetParam() == Backend::kServer; }

  std::string Path(const std::string& file) { return Named(name, place.file(file)); }
};

INSTANTIATE_TEST_SUITE_P(Backends, KeyedRecordStoreTest, ::testing::Values(Backend::kFiles, Backend::kServer),
                         BackendName);

// The cases that only files have: the file system and the SQLite shell.
class KeyedRecordStoreFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  FileNameVariable name{};

  std::string Path(const std::string& file) { return Named(name, dir.file(file)); }
};

AMP AmpRow(std::string_view docto, double ibc_n) {
  AMP r = testsupport::ClearedWithKey<AMP>("200403", docto);
  r.APELL_NOMB = *Utf8ToLatin1("NÚÑEZ PEÑA MARÍA");
  SetPacked(r.IBC_N, ibc_n);
  SetPacked(r.TARIFA_N, 0.522);
  r.DIAS_COT_N = 30;
  return r;
}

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
                            "\"APELL_NOMB\") VALUES ('2004', '03', '01', '002', '10', '2', " + value + ")";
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

std::string Pick(std::mt19937& rng, std::initializer_list<const char*> options) {
  std::vector<const char*> v(options);
  return *Utf8ToLatin1(v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]);
}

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
    if (const auto* f = layout.FindField(component))
      v.append(bytes + f->offset, f->size);
    else if (const auto* g = layout.FindGroup(component))
      v.append(bytes + g->offset, g->size);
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

TEST_F(KeyedRecordStoreFileTest, RefusesWhatIsNotARecordFileOfItsLayoutWithAReason) {
  WriteRecords<AMP>(dir.file("AMP.dat"), {});
  WriteRecords<AMN>(dir.file("amn.dat"), {});
  std::ofstream(dir.file("text.dat")) << "not a database at all, just some text that is long enough to be read";
  std::filesystem::create_directory(dir.file("folder.dat"));
  ::mkfifo(dir.file("pipe.dat").c_str(), 0600);

  struct Case {
    const char* file;
    std::string reason;
  };
  const Case input_cases[] = {
      {"AMP.dat", "es un archivo de comparación (AMP), no una autoliquidación en formato actual (AMN)"},
      {"text.dat", "no es un archivo de registros"},
      {"absent.dat", "no existe"},
      {"folder.dat", "es un directorio"},
      {"pipe.dat", "no es un archivo normal"},
  };
  for (const auto& c : input_cases) {
    Path(c.file);
    RecordFile<AMN> amn(name);
    const Status s = amn.Open();
    EXPECT_FALSE(s.ok()) << c.file;
    EXPECT_EQ(c.reason, s.reason()) << c.file;
    EXPECT_FALSE(amn.store().is_open());
  }
  // The comparison file is created when absent, but never over something else.
  Path("amn.dat");
  RecordFile<AMP> amp(name);
  EXPECT_EQ("es una autoliquidación en formato actual (AMN), no un archivo de comparación (AMP)", amp.Open().reason());
  Path("text.dat");
  EXPECT_EQ("no es un archivo de registros", amp.Open().reason());
  Path("missing-dir/AMP.dat");
  EXPECT_EQ("su directorio no existe", amp.Open().reason());
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing-dir")));
}

TEST_F(KeyedRecordStoreFileTest, NameVariableLosesItsTrailingBlanks) {
  WriteRecords<AMN>(dir.file("amn01002.dat"), {testsupport::Cleared<AMN>()});
  name.Assign(dir.file("amn01002.dat") + "     ");
  RecordFile<AMN> amn(name);
  ASSERT_TRUE(amn.Open().ok());
  EXPECT_EQ(dir.file("amn01002.dat"), amn.store().opened_name());
}

TEST_F(KeyedRecordStoreFileTest, RemoveDeletesTheFileAndItsCompanionsButOnlyARecordFile) {
  const std::string path = Path("AMP.dat");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  amp.buffer() = AmpRow("1", 1);
  ASSERT_TRUE(amp.Add().ok());
  EXPECT_EQ("está abierto", amp.Remove().reason());
  amp.Close();
  std::ofstream(path + "-journal") << "";  // a stale companion
  ASSERT_TRUE(amp.Remove().ok());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(std::filesystem::exists(path + suffix)) << suffix;
  EXPECT_EQ("no existe", amp.Remove().reason());

  std::ofstream(Path("notes.dat")) << "the user's own notes";
  RecordFile<AMP> other(name);
  EXPECT_FALSE(other.Remove().ok());
  EXPECT_TRUE(std::filesystem::exists(dir.file("notes.dat")));
}

TEST_F(KeyedRecordStoreFileTest, EmptyPutsAnEmptyFileInThePlaceOfTheOldOneOnceItsReadersAreDone) {
  const std::string path = Path("AMP.dat");
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  for (const char* docto : {"1", "2"}) {
    amp.buffer() = AmpRow(docto, 1);
    ASSERT_TRUE(amp.Add().ok());
  }
  EXPECT_EQ("está abierto", amp.Empty().reason());
  amp.Close();
  // A reader that has the old file open reads it whole: emptying waits for it.
  FileNameVariable same{};
  same.Assign(path);
  RecordFile<AMP> reader(same);
  ASSERT_TRUE(reader.Open(Access::kReadOnly).ok());
  const int wait = StoreBackend::BusyTimeout();
  StoreBackend::SetBusyTimeout(100);
  EXPECT_EQ(0u, amp.Empty().reason().rfind("está bloqueado por otro proceso", 0));
  StoreBackend::SetBusyTimeout(wait);
  std::int32_t rows = -1;
  ASSERT_TRUE(reader.Records(rows).ok());
  EXPECT_EQ(2, rows);
  reader.Close();
  ASSERT_TRUE(amp.Empty().ok());
  ASSERT_TRUE(reader.Open(Access::kReadOnly).ok());
  ASSERT_TRUE(reader.Records(rows).ok());
  EXPECT_EQ(0, rows);
  reader.Close();
  // Nothing beside it: neither the temporary file it was made under nor a companion.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ("AMP.dat", entry.path().filename().string());
  Path("absent.dat");
  RecordFile<AMP> absent(name);
  EXPECT_EQ("no existe", absent.Empty().reason());

  std::ofstream(Path("notes.dat")) << "the user's own notes";
  RecordFile<AMP> other(name);
  EXPECT_FALSE(other.Empty().ok());
  std::ifstream notes(dir.file("notes.dat"));
  EXPECT_EQ("the user's own notes", std::string(std::istreambuf_iterator<char>(notes), {}));
}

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
      {"AABBC", "0 1 2 3 4", "+-+-+"},
      {"BBABCA", "2 5 0 1 3 4", "+-+-+-"},  // out of order in the transaction
      {"AB|AC", "0 2 1 3", "++-+"},        // in a later one
      {"CB|A!AB", "3 1 4 0", "++++-"},     // rolled back to counts of every key
      {"AC|B!BA", "0 4 3 1", "++++-"},     // rolled back to the last key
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

TEST_F(KeyedRecordStoreFileTest, AFileWrittenByTheStoreReadsByFieldNameInTheSqliteShell) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("79456123", 1500000)});
  const auto r = testsupport::RunCommand(
      {"sqlite3", "-readonly", name.view().data(),
       "SELECT DOCTO_IDENT, IBC, IBC_N, TARIFA_N, APELL_NOMB FROM AMP WHERE DOCTO_IDENT = '79456123'"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("79456123|0|1500000|0.522|NÚÑEZ PEÑA MARÍA\n", r.out);
}

// The schema is checked when the file is opened; a trigger that another
// program adds later, while the store has the file open, still never runs.
TEST_F(KeyedRecordStoreFileTest, ATriggerPlantedWhileTheFileIsOpenNeverRuns) {
  const std::string path = Path("AMP.dat");
  WriteRecords<AMP>(path, {AmpRow("1", 100)});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  const auto planted = testsupport::RunCommand(
      {"sqlite3", path,
       "CREATE TRIGGER gone AFTER INSERT ON AMP BEGIN DELETE FROM AMP; END; "
       "CREATE TRIGGER rewritten AFTER UPDATE ON AMP BEGIN UPDATE AMP SET IBC = 7 WHERE IBC <> 7; END;"});
  ASSERT_EQ(0, planted.exit_code) << planted.err;
  amp.buffer() = AmpRow("2", 200);
  ASSERT_TRUE(amp.Add().ok());
  amp.buffer() = AmpRow("1", 0);
  ASSERT_TRUE(amp.Get(AMP_LLAVE).ok());
  SetPacked(amp.buffer().IBC_N, 150);
  ASSERT_TRUE(amp.Put().ok());
  long long added = 0, updated = 0;
  const std::string_view replaced[] = {"IBC_N"};
  ASSERT_TRUE(MergeInKeyOrder(amp, {AmpRow("3", 300)}, replaced, added, updated).ok());
  amp.Close();
  const auto r = testsupport::RunCommand({"sqlite3", "-readonly", path, "SELECT DOCTO_IDENT, IBC, IBC_N FROM AMP"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("1|0|150\n2|0|200\n3|0|300\n", r.out);
}

// A file that keeps its texts in UTF-16 reads the same as one in UTF-8.
TEST_F(KeyedRecordStoreFileTest, AFileInUtf16ReadsAsTheSameFileInUtf8) {
  const std::string utf8 = Path("AMP.dat");
  WriteRecords<AMP>(utf8, {AmpRow("1", 1)});
  const std::string utf16 = dir.file("AMP16.dat");
  const auto copy = testsupport::RunCommand(
      {"sh", "-c",
       "{ echo \"PRAGMA encoding = 'UTF-16le'; PRAGMA application_id = 1095585863; PRAGMA user_version = 1;\"; "
       "sqlite3 '" + utf8 + "' .dump; } | sqlite3 '" + utf16 + "'"});
  ASSERT_EQ(0, copy.exit_code) << copy.err;
  const auto from8 = ReadRecords<AMP>(utf8, AMP_LLAVE);
  const auto from16 = ReadRecords<AMP>(utf16, AMP_LLAVE);
  ASSERT_EQ(1u, from8.size());
  ASSERT_EQ(1u, from16.size());
  EXPECT_EQ(0, std::memcmp(&from8[0], &from16[0], sizeof(AMP)));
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
    EXPECT_TRUE(std::any_of(back.begin(), back.end(),
                            [&](const AMP& b) { return std::memcmp(&b, &r, sizeof r) == 0; }));
  }
}

// The cases that only a server has: its catalog, its tables and its names.
class KeyedRecordStoreServerTest : public ::testing::Test {
 protected:
  testsupport::ServerPlace place;
  FileNameVariable name{};

  std::string Path(const std::string& file) { return Named(name, place.file(file)); }
  // The schema-qualified table of a file, quoted for SQL typed by hand.
  std::string Table(const std::string& file) const { return "\"" + place.schema() + "\".\"" + file + "\""; }
};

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
  const auto r = testsupport::RunCommand(
      {"psql", "-X", "-A", "-t", "-d", database.substr(0, database.size() - 1), "-c",
       "SELECT \"DOCTO_IDENT\", \"IBC\", \"IBC_N\", \"TARIFA_N\", \"APELL_NOMB\" FROM " + Table("AMP.dat") +
           " WHERE \"DOCTO_IDENT\" = '79456123'"});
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

}  // namespace
}  // namespace records

namespace records {
namespace {

constexpr std::string_view kReplaced[] = {"APELL_NOMB", "IBC_N", "DIAS_COT_N"};

// Rows over few keys, with blanks that the padding rule makes equal, so that
// keys repeat within the rows and against the rows already stored.
std::vector<AMP> RowsOverFewKeys(std::mt19937& rng, int n) {
  std::vector<AMP> out;
  for (int i = 0; i < n; ++i) {
    AMP r = AmpRow(Pick(rng, {"1", "1 ", "2", "Ñ", "3"}), 1000 + i);
    r.MES = Pick(rng, {"03", "04"});
    SetPacked(r.IBC, 7);  // not replaced: a stored row keeps its own
    r.DIAS_COT_N = i;
    out.push_back(r);
  }
  return out;
}

// Get, then Put or Add, as the comparison writer did it record by record:
// what Upsert and a Merge of Upserts must leave.
void GetThenPutOrAdd(RecordFile<AMP>& amp, const AMP& row) {
  amp.buffer() = row;
  if (amp.Get(AMP_LLAVE).ok()) {
    amp.buffer().APELL_NOMB = row.APELL_NOMB;
    amp.buffer().IBC_N = row.IBC_N;
    amp.buffer().DIAS_COT_N = row.DIAS_COT_N;
    ASSERT_TRUE(amp.Put().ok());
  } else {
    ASSERT_TRUE(amp.Add().ok());
  }
}

TEST_P(KeyedRecordStoreTest, UpsertAndAMergeOfUpsertsLeaveWhatGetThenPutOrAddLeaves) {
  std::mt19937 rng(11);
  const auto stored = RowsOverFewKeys(rng, 4);
  const auto rows = RowsOverFewKeys(rng, 40);
  std::vector<std::vector<std::string>> results;
  for (int way = 0; way < 3; ++way) {
    const std::string path = Path("AMP" + std::to_string(way) + ".dat");
    {
      RecordFile<AMP> amp(name);
      ASSERT_TRUE(amp.Open().ok());
      for (const auto& r : stored) GetThenPutOrAdd(amp, r);
      long long added = 0, updated = 0;
      if (way == 0) {
        for (const auto& r : rows) GetThenPutOrAdd(amp, r);
      } else if (way == 1) {
        for (const auto& r : rows) {
          amp.buffer() = r;
          ASSERT_TRUE(amp.store().Upsert(kReplaced, added, updated).ok());
        }
      } else {
        std::size_t next = 0;
        int steps = 0;
        // Every third step makes no row, as a record passed over does.
        const Status merged = amp.store().Merge(
            [&] {
              if (++steps % 3 == 0) return true;
              if (next == rows.size()) return false;
              amp.buffer() = rows[next++];
              return amp.store().Upsert(kReplaced, added, updated).ok();
            },
            /*in_stored_order=*/false);
        ASSERT_TRUE(merged.ok()) << merged.reason();
        EXPECT_EQ(rows.size(), next);
      }
      if (way != 0) {
        std::int32_t count = 0;
        ASSERT_TRUE(amp.Records(count).ok());
        EXPECT_EQ(count - static_cast<long long>(stored.size()), added) << way;  // keys are unique: added = grown
        EXPECT_EQ(static_cast<long long>(rows.size()) - added, updated) << way;
      }
    }
    std::vector<std::string> bytes;
    for (const auto& r : ReadRecords<AMP>(path, AMP_LLAVE)) bytes.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
    results.push_back(bytes);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST_P(KeyedRecordStoreTest, AMergeEndsAtAFailedStepAndAnUpsertRefusesWhatItCannotDo) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("1", 100)});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  long long added = 0, updated = 0;
  amp.buffer() = AmpRow("2", 5);
  amp.buffer().APELL_NOMB.bytes[0] = '\t';
  EXPECT_EQ("el campo APELL_NOMB contiene un carácter de control (código 9)",
            amp.store().Upsert(kReplaced, added, updated).reason());
  constexpr std::string_view kKeyColumn[] = {"DOCTO_IDENT"};
  amp.buffer() = AmpRow("2", 5);
  EXPECT_EQ("no se puede reemplazar la columna DOCTO_IDENT", amp.store().Upsert(kKeyColumn, added, updated).reason());

  // Two rows in one step are refused; the rows before the failed step stay.
  int steps = 0;
  Status second;
  const Status merged = amp.store().Merge(
      [&] {
        amp.buffer() = AmpRow(std::to_string(10 + steps), 1);
        if (!amp.store().Upsert(kReplaced, added, updated).ok()) return false;
        if (++steps == 2) {
          amp.buffer() = AmpRow("99", 1);
          second = amp.store().Upsert(kReplaced, added, updated);
          return second.ok();
        }
        return true;
      },
      /*in_stored_order=*/true);
  EXPECT_TRUE(merged.ok());
  EXPECT_EQ("una fusión toma una fila por paso, siempre con las mismas columnas", second.reason());
  EXPECT_EQ(2, added);
  std::int32_t count = 0;
  ASSERT_TRUE(amp.Records(count).ok());
  EXPECT_EQ(3, count);

  Path("amv.dat");
  RecordFile<AMV> amv(name);
  ASSERT_TRUE(amv.Open(Access::kCreateNew).ok());
  EXPECT_EQ("la clave del archivo admite valores repetidos", amv.store().Upsert(kReplaced, added, updated).reason());
}


// The comparison's stored order, as its blank-padded key fields order it.
bool InStoredOrder(const AMP& a, const AMP& b) {
  const auto fields = [](const AMP& r) {
    return std::string(reinterpret_cast<const char*>(r.ANO.bytes), sizeof r.ANO.bytes) +
           std::string(reinterpret_cast<const char*>(r.MES.bytes), sizeof r.MES.bytes) +
           std::string(reinterpret_cast<const char*>(r.EMP_SS.bytes), sizeof r.EMP_SS.bytes) +
           std::string(reinterpret_cast<const char*>(r.SUCURSAL.bytes), sizeof r.SUCURSAL.bytes) +
           std::string(reinterpret_cast<const char*>(r.SERVICIO.bytes), sizeof r.SERVICIO.bytes) +
           std::string(reinterpret_cast<const char*>(r.DOCTO_IDENT.bytes), sizeof r.DOCTO_IDENT.bytes);
  };
  return fields(a) < fields(b);
}

// Rows that come in the stored order, with the rows of one key one after
// the other, into an empty comparison and into one that holds rows: the
// merge leaves the rows and the counts of one Upsert after the other.
TEST_P(KeyedRecordStoreTest, AMergeInTheStoredOrderLeavesWhatUpsertsOneAfterTheOtherLeave) {
  std::mt19937 rng(13);
  const auto stored = RowsOverFewKeys(rng, 4);
  auto rows = RowsOverFewKeys(rng, 50);
  std::stable_sort(rows.begin(), rows.end(), InStoredOrder);
  for (const bool empty : {true, false}) {
    std::vector<std::vector<std::string>> results;
    std::vector<std::pair<long long, long long>> counts;
    for (const bool merge : {false, true}) {
      const std::string path = Path(std::string("AMP") + (empty ? "e" : "s") + (merge ? "m" : "u") + ".dat");
      long long added = 0, updated = 0;
      {
        RecordFile<AMP> amp(name);
        ASSERT_TRUE(amp.Open().ok());
        if (!empty)
          for (const auto& r : stored) GetThenPutOrAdd(amp, r);
        ASSERT_TRUE(amp.store().Begin().ok());
        if (!merge) {
          for (const auto& r : rows) {
            amp.buffer() = r;
            ASSERT_TRUE(amp.store().Upsert(kReplaced, added, updated).ok());
          }
        } else {
          const Status merged = MergeInKeyOrder(amp, rows, kReplaced, added, updated);
          ASSERT_TRUE(merged.ok()) << merged.reason();
        }
        ASSERT_TRUE(amp.store().Commit().ok());
      }
      counts.emplace_back(added, updated);
      std::vector<std::string> bytes;
      for (const auto& r : ReadRecords<AMP>(path, AMP_LLAVE))
        bytes.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
      results.push_back(bytes);
    }
    EXPECT_EQ(results[0], results[1]) << (empty ? "into an empty comparison" : "into one with rows");
    EXPECT_EQ(counts[0], counts[1]) << (empty ? "into an empty comparison" : "into one with rows");
    EXPECT_LT(counts[1].first, static_cast<long long>(rows.size()));  // keys did repeat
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
      {"a comment", "COMMENT ON TABLE {} IS 'de la oficina'", "SELECT 1 / (obj_description('{}'::regclass) = 'de la oficina')::int"},
      {"nothing", "SELECT 1", "SELECT 1 / (count(*) = 3)::int FROM {}"},
  };
  const auto with = [&](std::string sql, const std::string& file) {
    for (const auto& [mark, what] : {std::pair{std::string("{v}"), Table("v" + file)}, {std::string("{}"), Table(file)}})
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
                        [&] {
                          if (next == 3) return false;
                          ++next;
                          amp.buffer() = AmpRow(std::to_string(next), next);
                          return amp.store().Upsert(kReplaced, added, updated).ok();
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
      if (!s.ok())
        failures.push_back(s.reason());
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
