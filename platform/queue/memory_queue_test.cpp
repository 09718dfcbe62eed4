/*
 * Follows a queue through adding, fetching, rewriting and freeing rows, with the single buffer
 * carrying each value.
 */
#include "platform/queue/memory_queue.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MemoryQueue, FetchesAndWritesBackByPosition) {
  MemoryQueue<int> q;
  for (int v : {10, 20, 30}) {
    q.buffer() = v;
    q.Add();
  }
  ASSERT_EQ(3, q.Records());
  ASSERT_TRUE(q.Get(2));
  EXPECT_EQ(20, q.buffer());
  q.buffer() = 21;
  const auto before = q.version();
  ASSERT_TRUE(q.Put());
  EXPECT_NE(before, q.version());
  // Fetching again overwrites the buffer, so the 21 seen next comes from the stored row.
  ASSERT_TRUE(q.Get(2));
  EXPECT_EQ(21, q.buffer());

  EXPECT_FALSE(q.Get(4));
  EXPECT_EQ(21, q.buffer());  // unchanged by the failed fetch
  EXPECT_EQ("no hay fila 4 en la lista (3 filas)", q.error());
  q.Free();
  EXPECT_EQ(0, q.Records());
  // Free also forgets the last fetched position, so there is no row to write to.
  EXPECT_FALSE(q.Put());
}

}  // namespace
}  // namespace platform
