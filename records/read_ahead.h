// A reading carried on by a thread of its own, a few blocks of records ahead
// of the caller who takes them: while the caller works on one record, the
// next ones are being read and checked. Records come out in the order they
// were read, and a failure comes out where it happened, after every record
// read before it, so the caller sees exactly what reading one record at a
// time shows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "records/status.h"

namespace records {

class ReadAhead {
 public:
  // Reads the next record into `record`; `found` false at the end. It runs
  // on the reading thread only, which has what it reads to itself until the
  // ReadAhead is destroyed.
  using ReadOne = std::function<Status(std::span<std::byte> record, std::int64_t& seq, bool& found)>;

  ReadAhead(std::size_t record_size, ReadOne read_one);
  // Stops the reading thread and waits for it.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next record, as ReadOne gave it; after the end or a failure, the
  // end or the failure again.
  Status Next(std::span<std::byte> record, std::int64_t& seq, bool& found);

  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kRecordsPerBlock = 256;

 private:
  struct Block {
    std::vector<std::byte> records;
    std::int64_t seqs[kRecordsPerBlock] = {};
    std::size_t count = 0;  // records read into it
    bool last = false;      // the reading ended after them, with `status`
    Status status;
  };
  void Read();

  const std::size_t record_size_;
  const ReadOne read_one_;
  Block blocks_[kBlocks];
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks counted from the first: the ones the reader has handed over and
  // the ones the caller is done with. Block n lives in blocks_[n % kBlocks].
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  std::atomic<bool> stop_{false};
  // The caller's place: in block taken_, which is filled when `ready_`.
  std::size_t position_ = 0;
  bool ready_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace records
