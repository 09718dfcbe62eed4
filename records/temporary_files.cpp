#include "records/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "records/random_name_part.h"

namespace records {
namespace {

// A new name is drawn this many times when the one drawn is taken.
constexpr int kNameAttempts = 8;

// Whether the name is one of this program's temporary names (or of the
// earlier import's), of a process that is gone.
bool OfADeadRun(const std::string& name, std::string_view older_prefix) {
  std::size_t prefix = 0;
  if (name.rfind(kTemporaryPrefix, 0) == 0)
    prefix = kTemporaryPrefix.size();
  else if (!older_prefix.empty() && name.rfind(older_prefix, 0) == 0)
    prefix = older_prefix.size();
  else
    return false;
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
  struct stat held {};
  if (::fstat(fd, &held) != 0 || held.st_uid != ::geteuid()) return;
  if (DIR* entries = ::fdopendir(::dup(fd)); entries != nullptr) {
    while (const dirent* e = ::readdir(entries)) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(entries);
  }
  struct stat named {};
  if (::lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    ::rmdir(name.c_str());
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
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

Placement PutInPlace(const std::string& from, FileIdentity made, const std::string& to, bool replace) {
  using Outcome = Placement::Outcome;
  if (PlainFileAt(from) != made) return {Outcome::kNotTheFileMade};
  bool linked = false;
  if (!replace) {
    // A link fails when the name is taken, where a rename would write over it.
    if (::link(from.c_str(), to.c_str()) == 0) {
      linked = true;
    } else if (errno == EEXIST) {
      return {Outcome::kNameTaken};
    } else if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) {
      return {Outcome::kFailed, errno};
    } else {
      // A file system without hard links: look, then rename.
      struct stat st {};
      if (::lstat(to.c_str(), &st) == 0) return {Outcome::kNameTaken};
    }
  }
  if (!linked && std::rename(from.c_str(), to.c_str()) != 0) return {Outcome::kFailed, errno};
  if (PlainFileAt(to) != made) {
    // Another program swapped a file of its own in under the temporary name
    // between the check and the move: that one does not keep the name.
    ::unlink(to.c_str());
    return {Outcome::kNotTheFileMade};
  }
  if (linked && PlainFileAt(from) == made) ::unlink(from.c_str());
  return {};
}

TemporaryFile::~TemporaryFile() {
  Remove();
  if (fd_ >= 0) ::close(fd_);
}

int TemporaryFile::Create(const std::string& directory, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryNameIn(directory);
    // Made here and now: never an existing file, never through a link.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return error;
    }
    name_ = std::move(name);
    fd_ = fd;
    identity_ = {st.st_dev, st.st_ino};
    return 0;
  }
  return EEXIST;
}

Placement TemporaryFile::PutInPlace(const std::string& target, bool replace) {
  return records::PutInPlace(name_, identity_, target, replace);
}

void TemporaryFile::Remove() {
  if (!name_.empty() && StillNamed()) ::unlink(name_.c_str());
}

TemporaryDirectory::~TemporaryDirectory() {
  if (fd_ < 0) return;
  RemoveOwnDirectory(name_, fd_);
  ::close(fd_);
}

int TemporaryDirectory::Create(const std::string& directory) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryNameIn(directory);
    if (::mkdir(name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0) {
      name_ = std::move(name);
      fd_ = fd;
      return 0;
    }
    // Another directory was swapped in under the name before it was opened.
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? EPERM : errno;
  }
  return EEXIST;
}

std::string TemporaryDirectory::path() const { return PathThroughDescriptor(fd_); }

std::string PathThroughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void ClearDeadRunsLeftovers(const std::string& directory, std::string_view older_prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    if (!OfADeadRun(entry.path().filename().string(), older_prefix)) continue;
    const std::string path = entry.path().string();
    struct stat st {};
    // Only this user's: a file of someone else's under such a name is theirs.
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISREG(st.st_mode)) {
      ::unlink(path.c_str());
    } else if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      RemoveOwnDirectory(path, fd);
      ::close(fd);
    }
  }
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace records
