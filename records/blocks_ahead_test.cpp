#include "records/blocks_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace records {
namespace {

struct Eight {
  int items[8] = {};
};
using Ahead = BlocksAhead<Eight>;

// The filler waits for room: it fills block n only once the taker has given
// back block n - kBlocks, so no block is filled again while it is read.
TEST(BlocksAhead, FillsNoFurtherAheadThanItsBlocksAndGivesItemsInOrder) {
  constexpr int kTotal = 8 * 20 + 3;
  constexpr int kAhead = static_cast<int>(Ahead::kBlocks);
  std::atomic<int> taken{0};
  int next = 0;  // the filling thread's
  bool too_far = false;
  {
    Ahead ahead(Eight{}, [&](Eight& block, const std::atomic<bool>&) {
      const int n = next / 8;
      if (taken < (n - kAhead + 1) * 8) too_far = true;
      Ahead::Filled made;
      for (; made.count < 8 && next < kTotal; ++made.count) block.items[made.count] = next++;
      made.last = next == kTotal;
      return made;
    });
    for (int i = 0; i < kTotal; ++i) {
      const Ahead::Item item = ahead.Next();
      ASSERT_TRUE(item.found);
      ASSERT_EQ(i, item.block->items[item.index]);
      ++taken;
    }
    for (int again = 0; again < 2; ++again) {  // the end stays the end
      const Ahead::Item end = ahead.Next();
      EXPECT_FALSE(end.found);
      EXPECT_EQ(3u, end.index);
    }
  }
  EXPECT_FALSE(too_far);
}

// Destroyed while a block is being filled: the filling sees it is stopping,
// and no other block is filled after the one it cuts short.
TEST(BlocksAhead, TellsTheFillingWhenStoppingAndFillsNoMore) {
  std::atomic<int> fills{0};
  {
    Ahead ahead(Eight{}, [&](Eight&, const std::atomic<bool>& stopping) {
      ++fills;
      while (!stopping) std::this_thread::yield();
      return Ahead::Filled{};
    });
    while (fills == 0) std::this_thread::yield();  // destroyed once the filling is under way
  }
  EXPECT_EQ(1, fills);
}

}  // namespace
}  // namespace records
