// The rows of a feed made on a thread of their own, a few blocks ahead of
// the one who takes them: while the taker writes one row, the next ones are
// being read. Each row is copied, its texts too, into a block that the
// taker reads as the feed gave it, in the feed's order, up to the feed's
// end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "records/record_codec.h"
#include "records/store_backend.h"

namespace records {

class RowsAhead final : public RowFeed {
 public:
  // `feed` gives rows of `fields` values; it is run on the reading thread
  // only, and is the caller's again once the RowsAhead is destroyed.
  RowsAhead(RowFeed& feed, std::size_t fields);
  // Stops the reading thread and waits for it.
  ~RowsAhead() override;
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;

  bool Next() override;
  std::span<const ColumnValue> row() const override { return row_; }

  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kRowsPerBlock = 256;

 private:
  struct Block {
    std::vector<ColumnValue> values;  // kRowsPerBlock rows of fields_ values
    std::string texts;                // where the texts of its rows stand
    std::vector<std::size_t> text_at;  // each value's place in `texts`, while the block is filled
    std::size_t rows = 0;
    bool last = false;  // the feed ended after them
  };
  void Read();
  void Fill(Block& block);

  RowFeed& feed_;
  const std::size_t fields_;
  Block blocks_[kBlocks];
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks counted from the first: the ones the reader has handed over and
  // the ones the taker is done with. Block n lives in blocks_[n % kBlocks].
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  std::atomic<bool> stop_{false};
  std::size_t position_ = 0;  // the taker's next row in block taken_
  bool ready_ = false;        // block taken_ is filled
  std::span<const ColumnValue> row_;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace records
