// The rows of a feed made on a thread of their own, a few blocks ahead of
// the one who takes them: while the taker writes one row, the next ones are
// being read. Each row is copied, its texts too, into a block that the
// taker reads as the feed gave it, in the feed's order, up to the feed's
// end.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "records/blocks_ahead.h"
#include "records/record_codec.h"
#include "records/store_backend.h"

namespace records {

class RowsAhead final : public RowFeed {
 public:
  // `feed` gives rows of `fields` values; it is run on the reading thread
  // only, and is the caller's again once the RowsAhead is destroyed (which
  // stops that thread and waits for it).
  RowsAhead(RowFeed& feed, std::size_t fields);

  bool Next() override;
  std::span<const ColumnValue> row() const override { return row_; }

  static constexpr std::size_t kRowsPerBlock = 256;

 private:
  struct Block {
    std::vector<ColumnValue> values;   // kRowsPerBlock rows of fields_ values
    std::string texts;                 // where the texts of its rows stand
    std::vector<std::size_t> text_at;  // each value's place in `texts`, while the block is filled
  };
  using Blocks = BlocksAhead<Block>;
  Blocks::Filled Fill(Block& block, const std::atomic<bool>& stopping);

  RowFeed& feed_;
  const std::size_t fields_;
  std::span<const ColumnValue> row_;
  Blocks blocks_;  // last: its thread starts once everything above is made
};

}  // namespace records
