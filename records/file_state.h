// Which file a name stands for, and as it is, at one moment: its device,
// inode, size and last modification. Two of them differ when another file
// took the name or the file was written in between.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace records {

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileState&) const = default;
};

// The identity of what `name` names, the name itself (a link is not
// followed); all zero when nothing has that name, or on a server.
FileState StateOf(const std::string& name);

}  // namespace records
