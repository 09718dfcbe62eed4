// The directory queue as the selection window's list shows it.
#pragma once

#include "platform/queue/memory_queue.h"
#include "platform/toolkit/toolkit.h"
#include "records/qma_row.h"

namespace ampgen {

class DirectoryListSource : public toolkit::ListSource {
 public:
  explicit DirectoryListSource(platform::MemoryQueue<records::DirectoryRow>& queue) : queue_(queue) {}

  int RowCount() const override { return queue_.Records(); }
  // The name column shows the entry's whole name, however long.
  Cell CellAt(int row, int column) const override;
  // Marks an unmarked row and unmarks a marked one.
  void ToggleMark(int row) override;
  std::uint64_t Version() const override { return queue_.version(); }

 private:
  platform::MemoryQueue<records::DirectoryRow>& queue_;
};

}  // namespace ampgen
