// The keyed record store's cases that only files have: the file system
// and the SQLite shell. They need no server.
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

TEST_F(KeyedRecordStoreFileTest, RefusesWhatIsNotARecordFileOfItsLayoutWithAReason) {
  WriteRecords<AMP>(dir.file("AMP.dat"), {});
  WriteRecords<AMN>(dir.file("amn.dat"), {});
  std::ofstream(dir.file("text.dat")) << "not a database at all, just some text that is long enough to be read";
  std::filesystem::create_directory(dir.file("folder.dat"));
  ::mkfifo(dir.file("pipe.dat").c_str(), 0600);

  struct Case {
    const char* file;
    std::string reason;
    Status::Kind kind;  // what code acts on, never the reason's text
  };
  using Kind = Status::Kind;
  const Case input_cases[] = {
      {"AMP.dat", "es un archivo de comparación (AMP), no una autoliquidación en formato actual (AMN)", Kind::kOther},
      {"text.dat", "no es un archivo de registros", Kind::kNotRecordFile},
      {"absent.dat", "no existe", Kind::kAbsent},
      {"folder.dat", "es un directorio", Kind::kNotPlainFile},
      {"pipe.dat", "no es un archivo normal", Kind::kNotPlainFile},
  };
  for (const auto& c : input_cases) {
    Path(c.file);
    RecordFile<AMN> amn(name);
    const Status s = amn.Open();
    EXPECT_FALSE(s.ok()) << c.file;
    EXPECT_EQ(c.reason, s.reason()) << c.file;
    EXPECT_EQ(c.kind, s.kind()) << c.file;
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
  Path("amn.dat");
  RecordFile<AMN> again(name);
  EXPECT_TRUE(again.store().Open(Access::kCreateNew).Is(Kind::kAlreadyExists));
}

TEST_F(KeyedRecordStoreFileTest, NameVariableLosesItsTrailingBlanks) {
  WriteRecords<AMN>(dir.file("amn01002.dat"), {testsupport::Cleared<AMN>()});
  // Five blanks follow the path here, and opened_name() must give the path without them.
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
  // The refused Remove leaves the store open and the file in place, so Close has to come before
  // the Remove that succeeds.
  EXPECT_EQ("está abierto", amp.Remove().reason());
  amp.Close();
  std::ofstream(path + "-journal") << "";  // a stale companion
  ASSERT_TRUE(amp.Remove().ok());
  // The empty suffix checks the record file itself, the other three its SQLite companions.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(path + suffix)) << suffix;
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
  amp.store().SetOptions({.lock_wait_ms = 100});
  EXPECT_EQ(0u, amp.Empty().reason().rfind("está bloqueado por otro proceso", 0));
  amp.store().SetOptions({});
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

TEST_F(KeyedRecordStoreFileTest, AFileWrittenByTheStoreReadsByFieldNameInTheSqliteShell) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("79456123", 1500000)});
  const auto r = testsupport::RunCommand(
      {"sqlite3", "-readonly", name.view().data(),
       "SELECT DOCTO_IDENT, IBC, IBC_N, TARIFA_N, APELL_NOMB FROM AMP WHERE DOCTO_IDENT = '79456123'"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  // The amount given to AmpRow lands in IBC_N while IBC stays 0. The shell parts the columns with
  // a bar, and the name must come out with its accents and without padding.
  EXPECT_EQ("79456123|0|1500000|0.522|NÚÑEZ PEÑA MARÍA\n", r.out);
}

// The schema is checked when the file is opened; a trigger that another
// program adds later, while the store has the file open, still never runs.
TEST_F(KeyedRecordStoreFileTest, ATriggerPlantedWhileTheFileIsOpenNeverRuns) {
  const std::string path = Path("AMP.dat");
  WriteRecords<AMP>(path, {AmpRow("1", 100)});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  // Had they run, the first trigger would empty the table at the Add below, and the second would
  // turn the IBC of 0 into 7 at the Put.
  const auto planted = testsupport::RunCommand(
      {"sqlite3", path,
       "CREATE TRIGGER gone AFTER INSERT ON AMP BEGIN DELETE FROM AMP; END; "
       "CREATE TRIGGER rewritten AFTER UPDATE ON AMP BEGIN UPDATE AMP SET IBC = 7 WHERE IBC <> 7; END;"});
  ASSERT_EQ(0, planted.exit_code) << planted.err;
  amp.buffer() = AmpRow("2", 200);
  ASSERT_TRUE(amp.Add().ok());
  // Only the key matters in this row: Get finds record 1 by it and replaces the buffer with the
  // stored record, amount 100. That makes the record current, which Put needs in order to rewrite
  // it with 150.
  amp.buffer() = AmpRow("1", 0);
  ASSERT_TRUE(amp.Get(AMP_LLAVE).ok());
  SetPacked(amp.buffer().IBC_N, 150);
  ASSERT_TRUE(amp.Put().ok());
  long long added = 0, updated = 0;
  const std::string_view replaced[] = {"IBC_N"};
  // The merge writes by another route than Add and Put, so it is tried as well; key 3 is new and
  // becomes a third row.
  ASSERT_TRUE(MergeInKeyOrder(amp, {AmpRow("3", 300)}, replaced, added, updated).ok());
  amp.Close();
  const auto r = testsupport::RunCommand({"sqlite3", "-readonly", path, "SELECT DOCTO_IDENT, IBC, IBC_N FROM AMP"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  // Three rows show that no insert emptied the table, and IBC at 0 in each shows that no update
  // rewrote it.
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
       "sqlite3 '" +
           utf8 + "' .dump; } | sqlite3 '" + utf16 + "'"});
  ASSERT_EQ(0, copy.exit_code) << copy.err;
  const auto from8 = ReadRecords<AMP>(utf8, AMP_LLAVE);
  const auto from16 = ReadRecords<AMP>(utf16, AMP_LLAVE);
  // The sizes are asserted before the first elements are touched, since indexing an empty vector
  // is undefined.
  ASSERT_EQ(1u, from8.size());
  ASSERT_EQ(1u, from16.size());
  // The whole record is compared byte by byte, so a difference in the padding of a text field
  // would show too.
  EXPECT_EQ(0, std::memcmp(&from8[0], &from16[0], sizeof(AMP)));
}

}  // namespace
}  // namespace records
