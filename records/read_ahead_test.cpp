#include "records/read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace records {
namespace {

// A reading of `total` records of four bytes (the record's number), which
// fails at `failing` when that is below `total`.
ReadAhead::ReadOne Numbers(int total, int failing, std::thread::id* reader = nullptr) {
  auto next = std::make_shared<int>(0);
  return [=](std::span<std::byte> record, std::int64_t& seq, bool& found) {
    if (reader != nullptr) *reader = std::this_thread::get_id();
    found = false;
    if (*next == failing) return Status::Error("falla en " + std::to_string(failing));
    if (*next == total) return Status::Ok();
    std::memcpy(record.data(), next.get(), sizeof(int));
    seq = *next * 10;
    ++*next;
    found = true;
    return Status::Ok();
  };
}

// Counts around the block size, where a block ends exactly at the end or
// at the failure, and a reading with nothing in it.
TEST(ReadAhead, GivesEveryRecordInOrderThenTheEndOrTheFailureWhereItHappened) {
  const int block = static_cast<int>(ReadAhead::kRecordsPerBlock);
  const int counts[] = {0, 1, block - 1, block, block + 1, 5 * block, 5 * block + 3};
  for (int total : counts) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(total) + (fails ? " failing" : ""));
      ReadAhead reading(sizeof(int), fails ? Numbers(total + 1, total) : Numbers(total, -1));
      for (int i = 0; i < total; ++i) {
        int value = -1;
        std::int64_t seq = 0;
        bool found = false;
        ASSERT_TRUE(reading.Next(std::as_writable_bytes(std::span(&value, 1)), seq, found).ok());
        ASSERT_TRUE(found);
        ASSERT_EQ(i, value);
        ASSERT_EQ(i * 10, seq);
      }
      for (int again = 0; again < 2; ++again) {  // the end stays the end
        int value = -1;
        std::int64_t seq = 0;
        bool found = true;
        const Status end = reading.Next(std::as_writable_bytes(std::span(&value, 1)), seq, found);
        EXPECT_FALSE(found);
        EXPECT_EQ(-1, value);
        EXPECT_EQ(fails ? "falla en " + std::to_string(total) : "", end.ok() ? "" : end.reason());
      }
    }
  }
}

// Destroyed while its reader waits for room, or halfway through a block:
// it stops without reading on to the end.
TEST(ReadAhead, StopsWhereverItIsWhenDestroyed) {
  std::thread::id reader;
  for (int taken : {0, 1, 300}) {
    ReadAhead reading(sizeof(int), Numbers(1000000, -1, &reader));
    for (int i = 0; i < taken; ++i) {
      int value = 0;
      std::int64_t seq = 0;
      bool found = false;
      ASSERT_TRUE(reading.Next(std::as_writable_bytes(std::span(&value, 1)), seq, found).ok());
    }
  }
  EXPECT_NE(std::this_thread::get_id(), reader);
}

}  // namespace
}  // namespace records
