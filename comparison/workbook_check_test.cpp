#include "comparison/workbook_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "comparison/comparison_rows.h"
#include "comparison/comparison_workbook.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"

namespace ampgen::comparison {
namespace {

// A workbook of a few thousand rows, as the report writes it.
std::string Workbook(const testsupport::TempDir& dir) {
  std::vector<records::AMP> rows;
  for (int i = 0; i < 3000; ++i) {
    // Keys run from 10000000 to 10002999, so no two rows share one.
    auto r = testsupport::ClearedWithKey<records::AMP>("202401", std::to_string(10000000 + i));
    testsupport::SetPacked(r.IBC, 1000 + i);
    rows.push_back(r);
  }
  testsupport::WriteRecords<records::AMP>(dir.file("AMP.dat"), rows);
  ComparisonRows read;
  EXPECT_EQ(std::nullopt, read.Open(dir.file("AMP.dat")));
  const auto written = WriteComparisonWorkbook(read, dir.file("AMP.dat"), dir.file("w.xlsx"), {});
  EXPECT_EQ("", written.reason);
  std::ifstream in(dir.file("w.xlsx"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The follower tells of a file that grows a piece at a time what the check
// of the whole file tells, damaged or not.
TEST(WorkbookFollower, TellsWhatTheCheckOfTheWholeFileTells) {
  testsupport::TempDir dir;
  const std::string whole = Workbook(dir);
  ASSERT_GT(whole.size(), 4096u);
  std::string flipped = whole;
  flipped[whole.size() / 2] = static_cast<char>(~flipped[whole.size() / 2]);
  // A run of bytes that no packed stream holds: the unpacking itself fails,
  // whatever the workbook's contents.
  std::string overwritten = whole;
  overwritten.replace(whole.size() / 2, 256, 256, '\xff');
  const struct {
    const char* name;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"whole", whole, false},
      {"a byte changed in a part", flipped, true},
      {"a run of bytes overwritten in a part", overwritten, true},
      {"no table of contents", whole.substr(0, whole.size() - 200), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("followed.xlsx");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::optional<std::string> followed;
    {
      WorkbookFollower follower(fd);
      std::thread writer([&] {
        for (std::size_t at = 0; at < c.bytes.size(); at += 1000) {
          const std::size_t n = std::min<std::size_t>(1000, c.bytes.size() - at);
          EXPECT_EQ(static_cast<ssize_t>(n), ::pwrite(fd, c.bytes.data() + at, n, static_cast<off_t>(at)));
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
      writer.join();
      followed = follower.Damage();
    }
    EXPECT_EQ(c.damaged, followed.has_value()) << followed.value_or("");
    EXPECT_EQ(WorkbookDamage(fd), followed);
    ::close(fd);
  }
}

}  // namespace
}  // namespace ampgen::comparison
