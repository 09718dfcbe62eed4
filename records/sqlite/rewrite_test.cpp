// A merge inside a transaction that writes a new file beside the comparison
// file: it lands whole at Commit, and nothing of it at Rollback; into a file
// without rows the new file takes the old one's place only where it is the
// same file to everyone, and otherwise its rows go into the old one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/keyed_record_store.h"
#include "records/record_file.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"

namespace records {
namespace {

using testsupport::ReadRecords;
using testsupport::SetPacked;
using testsupport::WriteRecords;

constexpr std::string_view kReplaced[] = {"APELL_NOMB", "IBC_N"};

AMP Row(std::string_view docto, double ibc, double ibc_n) {
  AMP r = testsupport::ClearedWithKey<AMP>("200403", docto);
  r.APELL_NOMB = docto;
  SetPacked(r.IBC, ibc);
  SetPacked(r.IBC_N, ibc_n);
  return r;
}

// The rows of a Merge of `rows`, told how many there are.
Status Merge(RecordFile<AMP>& amp, const std::vector<AMP>& rows, long long& added, long long& updated,
             bool in_stored_order = true) {
  std::size_t next = 0;
  return amp.store().Merge(
      kReplaced,
      [&](MergeSink& sink) {
        if (next == rows.size()) return false;
        amp.buffer() = rows[next++];
        return sink.Take(added, updated).ok();
      },
      in_stored_order, static_cast<std::int64_t>(rows.size()));
}

// "DOCTO:IBC:IBC_N" of each row of the file, in its order.
std::string Shown(const std::string& path) {
  std::string shown;
  for (const AMP& r : ReadRecords<AMP>(path, AMP_LLAVE))
    shown += std::string(r.DOCTO_IDENT.trimmed()) + ":" + std::to_string(static_cast<long>(PackedToReal<5, 0>(r.IBC))) +
             ":" + std::to_string(static_cast<long>(PackedToReal<5, 0>(r.IBC_N))) + " ";
  return shown;
}

std::vector<std::string> Names(const testsupport::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RewriteTest : public ::testing::Test {
 protected:
  std::string Path() {
    name.Assign(dir.file("AMP.dat"));
    return dir.file("AMP.dat");
  }
  testsupport::TempDir dir;
  FileNameVariable name{};
};

TEST_F(RewriteTest, AMergeIntoANewFileLandsWholeAtCommitAndNotAtAllAtRollback) {
  struct Case {
    bool holding, commit;
    std::string after;
  } const cases[] = {
      {false, true, "1:0:10 2:0:20 3:0:30 "},
      {false, false, ""},
      {true, true, "1:5:10 2:0:20 3:0:30 4:7:0 "},
      {true, false, "1:5:0 4:7:0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.holding ? "holding" : "empty") + (c.commit ? ", committed" : ", rolled back"));
    std::filesystem::remove(Path());
    WriteRecords<AMP>(Path(), c.holding ? std::vector<AMP>{Row("1", 5, 0), Row("4", 7, 0)} : std::vector<AMP>{});
    const std::string before = Shown(Path());
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok());
    ASSERT_TRUE(amp.Begin().ok());
    long long added = 0, updated = 0;
    ASSERT_TRUE(Merge(amp, {Row("1", 0, 10), Row("2", 0, 20), Row("3", 0, 30)}, added, updated).ok());
    EXPECT_EQ(c.holding ? 2 : 3, added);
    EXPECT_EQ(c.holding ? 1 : 0, updated);
    // Written beside the file, which a reader meanwhile finds as it was.
    const auto names = Names(dir);
    EXPECT_EQ(1, std::count_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.starts_with(".ampgen-new-"); }));
    EXPECT_EQ(before, Shown(Path()));
    ASSERT_TRUE((c.commit ? amp.Commit() : amp.Rollback()).ok());
    amp.Close();
    EXPECT_EQ(c.commit ? c.after : before, Shown(Path()));
    EXPECT_EQ(std::vector<std::string>{"AMP.dat"}, Names(dir));
  }
}

// Rows in another order go into the new file sorted by their key; of the
// rows of one key the later still replaces what the earlier wrote.
TEST_F(RewriteTest, RowsInAnotherOrderLandAsUpsertingThemOneByOneWould) {
  WriteRecords<AMP>(Path(), {});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  ASSERT_TRUE(amp.Begin().ok());
  long long added = 0, updated = 0;
  const std::vector<AMP> rows = {Row("3", 0, 30), Row("1", 0, 10), Row("3", 5, 31), Row("2", 0, 20), Row("3", 6, 32)};
  ASSERT_TRUE(Merge(amp, rows, added, updated, /*in_stored_order=*/false).ok());
  ASSERT_TRUE(amp.Commit().ok());
  amp.Close();
  EXPECT_EQ(3, added);
  EXPECT_EQ(2, updated);
  EXPECT_EQ("1:0:10 2:0:20 3:0:32 ", Shown(Path()));
}

// A second name, another owner, a reader that has the file open at Commit:
// each keeps the new file from taking the empty one's place, and the rows
// go into that one. Its permissions and group go with a new file.
TEST_F(RewriteTest, ANewFileTakesTheEmptyOnesPlaceOnlyAsTheSameFileToEveryone) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> make;  // what is done to the empty file
    bool replaced;
  } const cases[] = {
      {"a plain file", [](const std::string& p) { ASSERT_EQ(0, ::chmod(p.c_str(), 0640)); }, true},
      {"of another group",
       [](const std::string& p) { ASSERT_EQ(0, ::chown(p.c_str(), static_cast<uid_t>(-1), 65534)); }, true},
      {"of another owner", [](const std::string& p) { ASSERT_EQ(0, ::chown(p.c_str(), 65534, 65534)); }, false},
      {"with a second name",
       [this](const std::string& p) { ASSERT_EQ(0, ::link(p.c_str(), dir.file("other").c_str())); }, false},
      {"open by a reader", [](const std::string&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& n : Names(dir)) std::filesystem::remove(dir.file(n));
    WriteRecords<AMP>(Path(), {});
    c.make(Path());
    struct stat was {};
    ASSERT_EQ(0, ::stat(Path().c_str(), &was));
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok());
    const bool read = c.what == "open by a reader";
    RecordFile<AMP> reader(name);
    if (read) {
      ASSERT_TRUE(reader.Open(Access::kReadOnly).ok());
    }
    ASSERT_TRUE(amp.Begin().ok());
    long long added = 0, updated = 0;
    ASSERT_TRUE(Merge(amp, {Row("1", 0, 10), Row("2", 0, 20)}, added, updated).ok());
    ASSERT_TRUE(amp.Commit().ok());
    std::int32_t seen = 0;
    if (read) {
      ASSERT_TRUE(reader.Records(seen).ok());
    }
    reader.Close();
    amp.Close();
    EXPECT_EQ("1:0:10 2:0:20 ", Shown(Path()));
    EXPECT_EQ(0, seen) << "a reader reads the file as it opened it";
    struct stat is {};
    ASSERT_EQ(0, ::stat(Path().c_str(), &is));
    EXPECT_EQ(c.replaced, is.st_ino != was.st_ino);
    EXPECT_EQ(was.st_mode, is.st_mode);
    EXPECT_EQ(was.st_uid, is.st_uid);
    EXPECT_EQ(was.st_gid, is.st_gid);
  }
}

}  // namespace
}  // namespace records
