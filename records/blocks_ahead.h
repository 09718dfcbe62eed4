// Items made on a thread of their own, a few blocks ahead of the one who
// takes them: while the taker works on one item, the next ones are being
// made. The filling thread fills a whole block out of the lock and hands it
// over at once, so that the two threads meet once per block, not once per
// item. Items come out in the order they were made; what a block holds, how
// it is filled and what an item is are the user's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace records {

template <typename Block>
class BlocksAhead {
 public:
  // What a filling made: how many items the block holds, and whether they
  // are the last ones (the end, or a failure the block itself records).
  struct Filled {
    std::size_t count = 0;
    bool last = false;
  };
  // Fills `block` afresh. It runs on the filling thread only, and may stop
  // early once `stopping` is true: nobody takes the items any more.
  using Fill = std::function<Filled(Block& block, const std::atomic<bool>& stopping)>;

  // The next item: its block and its place there. Past the last item,
  // `found` is false and `index` is the last block's count, at every call.
  struct Item {
    const Block* block = nullptr;
    std::size_t index = 0;
    bool found = false;
  };

  static constexpr std::size_t kBlocks = 4;

  // Every block starts as a copy of `empty`, so that it is sized once.
  BlocksAhead(const Block& empty, Fill fill) : fill_(std::move(fill)) {
    for (auto& slot : slots_) slot.block = empty;
    thread_ = std::thread([this] { FillAhead(); });
  }
  // Stops the filling thread and waits for it.
  ~BlocksAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BlocksAhead(const BlocksAhead&) = delete;
  BlocksAhead& operator=(const BlocksAhead&) = delete;

  Item Next() {
    for (;;) {
      if (!ready_) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > taken_; });
        ready_ = true;
      }
      const Slot& slot = slots_[taken_ % kBlocks];
      if (position_ < slot.made.count) return {&slot.block, position_++, true};
      if (slot.made.last) return {&slot.block, slot.made.count, false};
      {
        std::lock_guard lock(mutex_);
        ++taken_;
      }
      changed_.notify_all();
      position_ = 0;
      ready_ = false;
    }
  }

 private:
  struct Slot {
    Block block;
    Filled made;
  };

  void FillAhead() {
    for (std::size_t n = 0;; ++n) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || n - taken_ < kBlocks; });
        if (stop_) return;
      }
      Slot& slot = slots_[n % kBlocks];
      slot.made = fill_(slot.block, stop_);
      {
        std::lock_guard lock(mutex_);
        filled_ = n + 1;
      }
      changed_.notify_all();
      if (slot.made.last || stop_) return;
    }
  }

  const Fill fill_;
  Slot slots_[kBlocks];
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks counted from the first: the ones handed over and the ones the
  // taker is done with. Block n lives in slots_[n % kBlocks].
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  std::atomic<bool> stop_{false};
  // The taker's place: in block taken_, which is filled when `ready_`.
  std::size_t position_ = 0;
  bool ready_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace records
