// A reading carried on by a thread of its own, a few blocks of records ahead
// of the caller who takes them: while the caller works on one record, the
// next ones are being read and checked. Records come out in the order they
// were read, and a failure comes out where it happened, after every record
// read before it, so the caller sees exactly what reading one record at a
// time shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "records/blocks_ahead.h"
#include "records/status.h"

namespace records {

class ReadAhead {
 public:
  // Reads the next record into `record`; `found` false at the end. It runs
  // on the reading thread only, which has what it reads to itself until the
  // ReadAhead is destroyed (which stops that thread and waits for it).
  using ReadOne = std::function<Status(std::span<std::byte> record, std::int64_t& seq, bool& found)>;

  ReadAhead(std::size_t record_size, ReadOne read_one);

  // The next record, as ReadOne gave it; after the end or a failure, the
  // end or the failure again.
  Status Next(std::span<std::byte> record, std::int64_t& seq, bool& found);

  static constexpr std::size_t kRecordsPerBlock = 256;

 private:
  struct Block {
    std::vector<std::byte> records;
    std::int64_t seqs[kRecordsPerBlock] = {};
    Status status;  // how the reading ended, after the last block's records
  };
  using Blocks = BlocksAhead<Block>;
  Blocks::Filled Fill(Block& block, const std::atomic<bool>& stopping);

  const std::size_t record_size_;
  const ReadOne read_one_;
  Blocks blocks_;  // last: its thread starts once everything above is made
};

}  // namespace records
