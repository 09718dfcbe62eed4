// A test's file system: the POSIX one, altered as a test asks, to play a
// file system that cannot do what the program relies on (a directory sync
// that fails, no exchange of two names as on NFS or SMB) or a process killed
// right after its Nth rename.
#pragma once

#include <optional>
#include <string>

#include "platform/files/file_system.h"

namespace faults {

struct Alterations {
  bool directory_sync_fails = false;  // every directory sync fails with EIO
  std::string failing_directory;      // or only that directory's, by the name the program gives
  bool no_exchange = false;           // Exchange fails with EINVAL
  int die_after_rename = 0;           // the process ends (exit 137) after that rename, from 1; 0: never
  bool die_at_change_mode = false;    // the process ends (exit 137) as it first changes a file's mode
};

// "dirsync-fails", "dirsync-fails=DIRECTORY", "no-exchange",
// "die-after-rename=N", "die-at-change-mode", joined with ",";
// nothing when the text says something else.
std::optional<Alterations> ParseAlterations(const std::string& text);

// The POSIX file system with the alterations.
platform::files::FileSystem& AlteredFiles(const Alterations& alterations);

}  // namespace faults
