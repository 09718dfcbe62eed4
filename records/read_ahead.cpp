#include "records/read_ahead.h"

#include <cstring>

namespace records {

ReadAhead::ReadAhead(std::size_t record_size, ReadOne read_one)
    : record_size_(record_size),
      read_one_(std::move(read_one)),
      blocks_(Block{.records = std::vector<std::byte>(record_size * kRecordsPerBlock), .seqs = {}, .status = {}},
              [this](Block& block, const std::atomic<bool>& stopping) { return Fill(block, stopping); }) {}

// Reads records into the block up to its end, the end of the reading or a
// failure, which the block keeps to hand over after its records.
ReadAhead::Blocks::Filled ReadAhead::Fill(Block& block, const std::atomic<bool>& stopping) {
  Blocks::Filled made;
  block.status = Status::Ok();
  while (made.count < kRecordsPerBlock && !stopping) {
    bool found = false;
    const std::span<std::byte> record(block.records.data() + made.count * record_size_, record_size_);
    Status status = read_one_(record, block.seqs[made.count], found);
    if (!status.ok() || !found) {
      made.last = true;
      block.status = std::move(status);
      break;
    }
    ++made.count;
  }
  return made;
}

Status ReadAhead::Next(std::span<std::byte> record, std::int64_t& seq, bool& found) {
  const Blocks::Item item = blocks_.Next();
  found = item.found;
  if (!found) return item.block->status;
  std::memcpy(record.data(), item.block->records.data() + item.index * record_size_, record_size_);
  seq = item.block->seqs[item.index];
  return Status::Ok();
}

}  // namespace records
