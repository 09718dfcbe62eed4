// The directory queue as the selection window's list shows it.
#pragma once

#include <optional>
#include <string>

#include "platform/queue/memory_queue.h"
#include "platform/toolkit/toolkit.h"
#include "records/layouts/qma_row.h"
#include "records/zero_terminated.h"
#include "window/file_descriptions.h"

namespace ampgen {

class DirectoryListSource : public toolkit::ListSource {
 public:
  // `mask` is the directory mask the rows were listed for (LOC:PATH);
  // `data_directory` the host's (GLO:PATH), where the comparison file is.
  DirectoryListSource(platform::MemoryQueue<records::DirectoryRow>& queue, const char (&mask)[255],
                      const char (&data_directory)[255])
      : queue_(queue), mask_(mask), data_directory_(data_directory) {}

  int RowCount() const override { return queue_.Records(); }
  // The name column shows the entry's whole name, however long.
  Cell CellAt(int row, int column) const override;
  // Marks an unmarked row and unmarks a marked one; the comparison file
  // takes no mark.
  void ToggleMark(int row) override;
  std::uint64_t Version() const override { return queue_.version(); }
  bool Marked(int row) const override;
  // Every row but the comparison file's, where the run writes.
  bool Markable(int row) const override;
  // What the file holds, once it has been read off the window's thread.
  std::string RowTip(int row) const override;
  // Why the list is empty: not listed yet, no such directory, or nothing
  // matches the mask.
  std::string EmptyText() const override;
  // The listing has been made for the mask as it now stands; `place_missing`
  // says why there is no place to list, when there is none.
  void Listed(std::string place_missing = {});

 private:
  platform::MemoryQueue<records::DirectoryRow>& queue_;
  const char (&mask_)[255];
  const char (&data_directory_)[255];
  std::optional<std::string> listed_mask_;
  std::string place_missing_;
  // Whether the rows were listed from the data directory, where "AMP.dat"
  // is the comparison file.
  bool listed_in_data_directory_ = false;
  FileDescriptions descriptions_;
};

// The mask's directory part: up to and including its last "/"; empty when
// it has none.
std::string DirectoryPartOf(std::string_view mask);

}  // namespace ampgen
