#include "records/rows_ahead.h"

namespace records {

RowsAhead::RowsAhead(RowFeed& feed, std::size_t fields) : feed_(feed), fields_(fields) {
  for (auto& block : blocks_) {
    block.values.resize(fields * kRowsPerBlock);
    block.text_at.resize(fields * kRowsPerBlock);
  }
  thread_ = std::thread([this] { Read(); });
}

RowsAhead::~RowsAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Copies rows into the block; their texts go into the block's own room,
// which may move as it grows, so that they are pointed at once it is full.
void RowsAhead::Fill(Block& block) {
  block.rows = 0;
  block.last = false;
  block.texts.clear();
  while (block.rows < kRowsPerBlock && !stop_) {
    if (!feed_.Next()) {
      block.last = true;
      break;
    }
    const std::span<const ColumnValue> row = feed_.row();
    const std::size_t first = block.rows * fields_;
    for (std::size_t i = 0; i < fields_; ++i) {
      block.values[first + i] = row[i];
      if (row[i].type != ColumnValue::Type::kText) continue;
      block.text_at[first + i] = block.texts.size();
      block.texts.append(row[i].text);
    }
    ++block.rows;
  }
  for (std::size_t v = 0; v < block.rows * fields_; ++v) {
    ColumnValue& value = block.values[v];
    if (value.type == ColumnValue::Type::kText)
      value.text = std::string_view(block.texts.data() + block.text_at[v], value.text.size());
  }
}

// The reading thread: fills one block at a time, out of the lock, and hands
// it over whole, so that the two threads meet once per block.
void RowsAhead::Read() {
  for (std::size_t n = 0;; ++n) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || n - taken_ < kBlocks; });
      if (stop_) return;
    }
    Block& block = blocks_[n % kBlocks];
    Fill(block);
    {
      std::lock_guard lock(mutex_);
      filled_ = n + 1;
    }
    changed_.notify_all();
    if (block.last || stop_) return;
  }
}

bool RowsAhead::Next() {
  for (;;) {
    if (!ready_) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > taken_; });
      ready_ = true;
    }
    const Block& block = blocks_[taken_ % kBlocks];
    if (position_ < block.rows) {
      row_ = std::span<const ColumnValue>(block.values).subspan(position_++ * fields_, fields_);
      return true;
    }
    if (block.last) return false;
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
