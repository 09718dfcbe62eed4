#include "records/rows_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace records {
namespace {

// `total` rows of a number and its text, made where they are read; the
// text changes with every row, so that a row kept by its view would show it.
class Numbered final : public RowFeed {
 public:
  explicit Numbered(int total) : total_(total), row_(2) {}
  bool Next() override {
    reader_ = std::this_thread::get_id();
    if (next_ == total_) return false;
    text_ = "fila " + std::string(static_cast<std::size_t>(next_ % 7), 'x') + std::to_string(next_);
    row_[0] = ColumnValue{ColumnValue::Type::kInteger, {}, next_, 0};
    row_[1] = ColumnValue{ColumnValue::Type::kText, text_, 0, 0};
    ++next_;
    return true;
  }
  std::span<const ColumnValue> row() const override { return row_; }
  std::thread::id reader_;

 private:
  const int total_;
  int next_ = 0;
  std::string text_;
  std::vector<ColumnValue> row_;
};

// Counts around the block size, where the rows end exactly at a block's end.
TEST(RowsAhead, GivesEveryRowOfTheFeedInOrderWithItsTextsThenTheEnd) {
  const int block = static_cast<int>(RowsAhead::kRowsPerBlock);
  for (const int total : {0, 1, block - 1, block, block + 1, 5 * block + 3}) {
    SCOPED_TRACE(total);
    Numbered feed(total);
    RowsAhead ahead(feed, 2);
    for (int i = 0; i < total; ++i) {
      ASSERT_TRUE(ahead.Next());
      ASSERT_EQ(i, ahead.row()[0].integer);
      ASSERT_EQ("fila " + std::string(static_cast<std::size_t>(i % 7), 'x') + std::to_string(i), ahead.row()[1].text);
    }
    EXPECT_FALSE(ahead.Next());
    EXPECT_FALSE(ahead.Next());  // the end stays the end
    if (total > 0) {
      EXPECT_NE(std::this_thread::get_id(), feed.reader_);
    }
  }
}

// Destroyed while its reader waits for room, or before a row was taken.
TEST(RowsAhead, StopsItsReaderWhenDestroyedHalfway) {
  for (const int taken : {0, 1, 3 * static_cast<int>(RowsAhead::kRowsPerBlock)}) {
    Numbered feed(100 * static_cast<int>(RowsAhead::kRowsPerBlock));
    RowsAhead ahead(feed, 2);
    for (int i = 0; i < taken; ++i) ASSERT_TRUE(ahead.Next());
  }
}

}  // namespace
}  // namespace records
