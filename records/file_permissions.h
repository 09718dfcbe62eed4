// Who may read and write the files the program makes. A new file is made as
// other programs make theirs: 0666 less the umask, in the group its
// directory gives it. In a directory a group shares (group-writable and
// setgid) it is group-readable and group-writable whatever the umask, so that
// every clerk of the group can go on with the files another made.
//
// A file that takes another's place under its name is that file to
// everyone: it gets its mode, its group and its access list. Where it cannot
// be (the old file has a second name, which would go on naming the old one,
// or it is another user's, who would lose a right to it), the old file is
// written in place or the step refused with the reason.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "records/temporary_files.h"

namespace records {

// `wanted` less the umask, and in a shared directory group-readable and
// group-writable as far as `wanted` is.
mode_t NewFileMode(const std::string& directory, mode_t wanted = 0666);

// Gives a file just made in `directory` NewFileMode: 0, or the errno.
int GiveNewFileMode(int descriptor, const std::string& directory, mode_t wanted = 0666);

// What a file is to everyone, its contents aside.
struct FileLooks {
  FileIdentity identity;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // its permission bits
  nlink_t links = 0;
  bool writable = false;                   // by this user
  std::optional<std::string> access_list;  // its POSIX access list, as the system keeps it
};

// The looks of the plain file that the name itself names (never through a
// link); nothing when it names none.
std::optional<FileLooks> LooksOf(const std::string& name);

// Makes the file open as `descriptor`, which is about to take the place of
// the file that has the looks `old`, the same file to everyone: its group,
// mode and access list. Nothing when it is; otherwise why it cannot be, and
// the old file is then to be written in place, or left as it is.
std::optional<std::string> TakeLooks(int descriptor, const FileLooks& old);
// The same for the file that `name` names, which must be the file `made`.
std::optional<std::string> TakeLooks(const std::string& name, FileIdentity made, const FileLooks& old);

}  // namespace records
