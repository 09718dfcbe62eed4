#include "records/read_ahead.h"

#include <cstring>

namespace records {

ReadAhead::ReadAhead(std::size_t record_size, ReadOne read_one)
    : record_size_(record_size), read_one_(std::move(read_one)) {
  for (auto& block : blocks_) block.records.resize(record_size * kRecordsPerBlock);
  thread_ = std::thread([this] { Read(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// The reading thread: fills one block at a time, out of the lock, and hands
// it over whole, so that the two threads meet once per block, not once per
// record.
void ReadAhead::Read() {
  for (std::size_t n = 0;; ++n) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || n - taken_ < kBlocks; });
      if (stop_) return;
    }
    Block& block = blocks_[n % kBlocks];
    block.count = 0;
    block.last = false;
    block.status = Status::Ok();
    while (block.count < kRecordsPerBlock && !stop_) {
      bool found = false;
      const std::span<std::byte> record(block.records.data() + block.count * record_size_, record_size_);
      Status status = read_one_(record, block.seqs[block.count], found);
      if (!status.ok() || !found) {
        block.last = true;
        block.status = std::move(status);
        break;
      }
      ++block.count;
    }
    {
      std::lock_guard lock(mutex_);
      filled_ = n + 1;
    }
    changed_.notify_all();
    if (block.last || stop_) return;
  }
}

Status ReadAhead::Next(std::span<std::byte> record, std::int64_t& seq, bool& found) {
  found = false;
  for (;;) {
    if (!ready_) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > taken_; });
      ready_ = true;
    }
    const Block& block = blocks_[taken_ % kBlocks];
    if (position_ < block.count) {
      std::memcpy(record.data(), block.records.data() + position_ * record_size_, record_size_);
      seq = block.seqs[position_++];
      found = true;
      return Status::Ok();
    }
    if (block.last) return block.status;
    {
      std::lock_guard lock(mutex_);
      ++taken_;
    }
    changed_.notify_all();
    position_ = 0;
    ready_ = false;
  }
}

}  // namespace records
