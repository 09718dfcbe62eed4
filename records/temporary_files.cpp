#include "records/temporary_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/files/file_system.h"
#include "records/random_name_part.h"

namespace records {
namespace {

using platform::files::Files;
using platform::files::FileStatus;

// A new name is drawn this many times when the one drawn is taken.
constexpr int kNameAttempts = 8;

// Whether the name is one of this program's temporary names (or of the
// earlier import's), of a process that is gone.
bool OfADeadRun(const std::string& name, std::string_view older_prefix) {
  std::size_t prefix = 0;
  if (name.rfind(kTemporaryPrefix, 0) == 0) prefix = kTemporaryPrefix.size();
  else if (!older_prefix.empty() && name.rfind(older_prefix, 0) == 0) prefix = older_prefix.size();
  else return false;
  const std::string rest = name.substr(prefix);
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) return false;
  const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
  return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Empties a directory of this user's through its descriptor, then removes
// it, when its name still names it. Only this user's files go: nobody else
// can have put anything in a directory that only this user may enter.
void RemoveOwnDirectory(const std::string& name, int fd) {
  auto& files = Files();
  FileStatus held;
  if (files.StatusOf(fd, held) != 0 || held.owner != ::geteuid()) return;
  // Its entries are reached through the descriptor, never through the name.
  const std::string through = PathThroughDescriptor(fd) + "/";
  if (std::vector<std::string> names; files.List(through, names) == 0) {
    for (const auto& entry : names) {
      FileStatus st;
      if (files.Status(through + entry, false, st) == 0 && !S_ISDIR(st.mode) && st.owner == ::geteuid())
        files.Unlink(through + entry);
    }
  }
  FileStatus named;
  if (files.Status(name, false, named) == 0 && named.device == held.device && named.inode == held.inode)
    files.RemoveDirectory(name);
}

}  // namespace

std::string TemporaryNameIn(const std::string& directory) {
  return (std::filesystem::path(directory) /
          (std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + RandomNamePart()))
      .string();
}

std::string DirectoryOf(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

std::optional<FileIdentity> PlainFileAt(const std::string& path) {
  FileStatus st;
  if (Files().Status(path, false, st) != 0 || !S_ISREG(st.mode)) return std::nullopt;
  return FileIdentity{st.device, st.inode};
}

Placement PutInPlace(const std::string& from, FileIdentity made, const std::string& to, bool replace) {
  using Outcome = Placement::Outcome;
  if (PlainFileAt(from) != made) return {Outcome::kNotTheFileMade};
  bool linked = false;
  if (!replace) {
    // A link fails when the name is taken, where a rename would write over it.
    if (const int error = Files().Link(from, to); error == 0) {
      linked = true;
    } else if (error == EEXIST) {
      return {Outcome::kNameTaken};
    } else if (error != EPERM && error != ENOTSUP && error != EMLINK) {
      return {Outcome::kFailed, error};
    } else {
      // A file system without hard links: look, then rename.
      if (FileStatus st; Files().Status(to, false, st) == 0) return {Outcome::kNameTaken};
    }
  }
  if (!linked) {
    if (const int error = Files().Rename(from, to); error != 0) return {Outcome::kFailed, error};
  }
  if (PlainFileAt(to) != made) {
    // Another program swapped a file of its own in under the temporary name
    // between the check and the move: that one does not keep the name.
    Files().Unlink(to);
    return {Outcome::kNotTheFileMade};
  }
  if (linked && PlainFileAt(from) == made) Files().Unlink(from);
  return {};
}

TemporaryFile::~TemporaryFile() {
  Remove();
  if (fd_ >= 0) Files().Close(fd_);
}

int TemporaryFile::Create(const std::string& directory, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryNameIn(directory);
    // Made here and now: never an existing file, never through a link.
    int fd = -1;
    const int opened =
        Files().Open(name, {.write = true, .creation = platform::files::Creation::kExclusive, .permissions = mode}, fd);
    if (opened == EEXIST) continue;
    if (opened != 0) return opened;
    platform::files::FileStatus st;
    if (const int error = Files().StatusOf(fd, st); error != 0) {
      Files().Close(fd);
      Files().Unlink(name);
      return error;
    }
    name_ = std::move(name);
    fd_ = fd;
    identity_ = {st.device, st.inode};
    return 0;
  }
  return EEXIST;
}

Placement TemporaryFile::PutInPlace(const std::string& target, bool replace) {
  return records::PutInPlace(name_, identity_, target, replace);
}

void TemporaryFile::Remove() {
  if (!name_.empty() && StillNamed()) Files().Unlink(name_);
}

TemporaryDirectory::~TemporaryDirectory() {
  if (fd_ < 0) return;
  RemoveOwnDirectory(name_, fd_);
  Files().Close(fd_);
}

int TemporaryDirectory::Create(const std::string& directory) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryNameIn(directory);
    if (const int error = Files().MakeDirectory(name, 0700); error != 0) {
      if (error == EEXIST) continue;
      return error;
    }
    int fd = -1;
    const int opened = Files().Open(name, {.directory = true}, fd);
    FileStatus st;
    if (opened == 0 && Files().StatusOf(fd, st) == 0 && st.owner == ::geteuid() && (st.mode & 0077) == 0) {
      name_ = std::move(name);
      fd_ = fd;
      return 0;
    }
    // Another directory was swapped in under the name before it was opened.
    if (opened == 0) Files().Close(fd);
    return opened == 0 ? EPERM : opened;
  }
  return EEXIST;
}

std::string TemporaryDirectory::path() const { return PathThroughDescriptor(fd_); }

std::string PathThroughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void ClearDeadRunsLeftovers(const std::string& directory, std::string_view older_prefix) {
  auto& files = Files();
  std::vector<std::string> names;
  if (files.List(directory, names) != 0) return;
  for (const auto& entry : names) {
    if (!OfADeadRun(entry, older_prefix)) continue;
    const std::string path = (std::filesystem::path(directory) / entry).string();
    FileStatus st;
    // Only this user's: a file of someone else's under such a name is theirs.
    if (files.Status(path, false, st) != 0 || st.owner != ::geteuid()) continue;
    if (S_ISREG(st.mode)) {
      files.Unlink(path);
    } else if (S_ISDIR(st.mode)) {
      int fd = -1;
      if (files.Open(path, {.directory = true}, fd) != 0) continue;
      RemoveOwnDirectory(path, fd);
      files.Close(fd);
    }
  }
}

std::string SwapNameOf(const std::string& other) { return other + std::string(kSwapSuffix); }

int FinishInterruptedSwap(const std::string& name, const std::string& other, InterruptedSwap& found) {
  auto& files = Files();
  const std::string waiting = SwapNameOf(other);
  found = InterruptedSwap::kNone;
  FileStatus st;
  if (const int error = files.Status(waiting, false, st); error != 0) return error == ENOENT ? 0 : error;
  const std::optional<FileIdentity> at_waiting = PlainFileAt(waiting);
  found = InterruptedSwap::kUnclear;
  if (!at_waiting) return 0;
  int error = 0;
  if (PlainFileAt(name) == at_waiting) {
    // Killed before `other`'s file took the name: a second name, no more.
    found = InterruptedSwap::kUndone;
    error = files.Unlink(waiting);
  } else if (files.Status(other, false, st) == ENOENT) {
    // Killed before the last step: `name` holds `other`'s file already.
    found = InterruptedSwap::kFinished;
    error = files.Rename(waiting, other);
  } else {
    return 0;
  }
  if (error == 0) error = SyncDirectory(DirectoryOf(name));
  return error;
}

int SyncDirectory(const std::string& directory) {
  const int error = Files().SyncDirectory(directory);
  return error == EINVAL || error == EACCES ? 0 : error;
}

}  // namespace records
