// The check that every row of the comparison file reads back, made on
// threads of their own without making records: it finds whatever a
// reading would find, and then says it as the reading does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/keyed_record_store.h"
#include "records/record_codec.h"
#include "records/record_file.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace records {
namespace {

// The first failure of a reading of the whole file by its stored key.
std::string ReadingFailure(const FileNameVariable& name) {
  RecordFile<AMP> amp(name);
  Status s = amp.Open(Access::kReadOnly);
  if (s.ok()) {
    amp.Clear(ClearMode::kLowest);
    s = amp.Set(AMP_LLAVE);
  }
  while (s.ok()) s = amp.Next();
  return s.code() == Status::Code::kEndOfFile ? "" : s.reason();
}

TEST(EveryRowReads, TheCheckBeforeAMergeFindsWhatAReadingFindsAndSaysItSo) {
  const char* const changes[] = {
      "",  // nothing: every row reads back
      "APELL_NOMB = 'A' || char(9) || 'B' WHERE DOCTO_IDENT = '20'",
      "APELL_NOMB = 'EURO €' WHERE DOCTO_IDENT = '30'",
      "SUCURSAL = '1234567890123' WHERE DOCTO_IDENT = '10'",
      "TARIFA_N = 0.5225 WHERE DOCTO_IDENT = '30'",
      "IBC = 1e12 WHERE DOCTO_IDENT = '20'",
      "DIAS_COT = 2147483648 WHERE DOCTO_IDENT = '20'",
      "MES = 'x' || char(0) WHERE DOCTO_IDENT = '10'; UPDATE AMP SET IBC = -1e12 WHERE DOCTO_IDENT = '30'",
  };
  testsupport::TempDir dir;
  FileNameVariable name{};
  name.Assign(dir.file("AMP.dat"));
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    std::filesystem::remove(dir.file("AMP.dat"));
    std::vector<AMP> rows;
    for (const char* docto : {"10", "20", "30"}) rows.push_back(testsupport::ClearedWithKey<AMP>("200403", docto));
    testsupport::WriteRecords<AMP>(dir.file("AMP.dat"), rows);
    if (*change != '\0') {
      const auto r =
          testsupport::RunCommand({"sqlite3", dir.file("AMP.dat"),
                                   std::string("PRAGMA ignore_check_constraints = ON; UPDATE AMP SET ") + change});
      ASSERT_EQ(0, r.exit_code) << r.err;
    }
    const std::string expected = ReadingFailure(name);
    EXPECT_EQ(*change == '\0', expected.empty());
    // As the batch run asks it: open to be written, between transactions.
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok());
    const Status checked = amp.store().CheckEveryRecordReads();
    EXPECT_EQ(expected, checked.ok() ? "" : checked.reason());
  }
}

// A check that its threads cannot make is not taken for rows that failed
// it: the caller is told why, here a file put in the opened one's place.
TEST(RowsChecked, AThreadThatCannotCheckSaysWhy) {
  testsupport::TempDir dir;
  const std::string path = dir.file("AMP.dat");
  std::vector<AMP> rows;
  for (const char* docto : {"10", "20"}) rows.push_back(testsupport::ClearedWithKey<AMP>("200403", docto));
  testsupport::WriteRecords<AMP>(path, rows);
  const RecordCodec codec(kAmpLayout);
  sqlite::SqliteBackend file(kAmpLayout, codec);
  ASSERT_TRUE(file.Open(path, Access::kReadOnly).ok());
  const std::vector<std::size_t> fields = {0, 1};
  {
    Status why;
    EXPECT_TRUE(sqlite::RowsChecked(file, sqlite::RowCheck::kDecodes, fields, 2).Passed(2, why));
    EXPECT_TRUE(why.ok()) << why.reason();
  }
  testsupport::WriteRecords<AMP>(dir.file("other.dat"), rows);
  std::filesystem::rename(dir.file("other.dat"), path);
  Status why;
  EXPECT_FALSE(sqlite::RowsChecked(file, sqlite::RowCheck::kDecodes, fields, 2).Passed(2, why));
  EXPECT_EQ(std::string(errors::kReplaced), why.reason());
  file.Close();
}

}  // namespace
}  // namespace records
