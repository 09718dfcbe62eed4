// The directory queue as the selection window's list shows it.
#pragma once

#include <optional>
#include <string>

#include "platform/queue/memory_queue.h"
#include "platform/toolkit/toolkit.h"
#include "records/qma_row.h"
#include "records/zero_terminated.h"

namespace ampgen {

class DirectoryListSource : public toolkit::ListSource {
 public:
  // `mask` is the directory mask the rows were listed for (LOC:PATH).
  DirectoryListSource(platform::MemoryQueue<records::DirectoryRow>& queue, const char (&mask)[255])
      : queue_(queue), mask_(mask) {}

  int RowCount() const override { return queue_.Records(); }
  // The name column shows the entry's whole name, however long.
  Cell CellAt(int row, int column) const override;
  // Marks an unmarked row and unmarks a marked one.
  void ToggleMark(int row) override;
  std::uint64_t Version() const override { return queue_.version(); }
  bool Marked(int row) const override;
  // Why the list is empty: not listed yet, or nothing matches the mask.
  std::string EmptyText() const override;
  // The listing has been made for the mask as it now stands.
  void Listed() { listed_mask_ = records::ZView(mask_); }

 private:
  platform::MemoryQueue<records::DirectoryRow>& queue_;
  const char (&mask_)[255];
  std::optional<std::string> listed_mask_;
};

}  // namespace ampgen
