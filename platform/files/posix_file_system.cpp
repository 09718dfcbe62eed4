#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/file_system.h"
#include "platform/files/file_system_override.h"

namespace platform::files {
namespace {

int Result(int rc) { return rc == 0 ? 0 : errno; }

FileStatus From(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_nlink, st.st_size};
}

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& name, const OpenMode& mode, int& descriptor) override {
    int flags = (mode.write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (!mode.follow_link) flags |= O_NOFOLLOW;
    if (mode.directory) flags |= O_DIRECTORY;
    if (mode.creation == Creation::kMayCreate) flags |= O_CREAT;
    if (mode.creation == Creation::kExclusive) flags |= O_CREAT | O_EXCL;
    do descriptor = ::open(name.c_str(), flags, mode.permissions);
    while (descriptor < 0 && errno == EINTR);
    return descriptor >= 0 ? 0 : errno;
  }
  int Close(int descriptor) override { return Result(::close(descriptor)); }
  int Write(int descriptor, const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(descriptor, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }
  int Sync(int descriptor) override { return Result(::fsync(descriptor)); }
  int SyncDirectory(const std::string& directory) override {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int synced = Result(::fsync(fd));
    ::close(fd);
    return synced;
  }
  int Link(const std::string& from, const std::string& to) override {
    return Result(::link(from.c_str(), to.c_str()));
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Result(std::rename(from.c_str(), to.c_str()));
  }
  int Exchange(const std::string& one, const std::string& other) override {
    return Result(::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE));
  }
  int Unlink(const std::string& name) override { return Result(::unlink(name.c_str())); }
  int MakeDirectory(const std::string& name, mode_t permissions) override {
    return Result(::mkdir(name.c_str(), permissions));
  }
  int RemoveDirectory(const std::string& name) override { return Result(::rmdir(name.c_str())); }
  int Status(const std::string& name, bool follow_link, FileStatus& status) override {
    struct stat st {};
    if ((follow_link ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) return errno;
    status = From(st);
    return 0;
  }
  int StatusOf(int descriptor, FileStatus& status) override {
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) return errno;
    status = From(st);
    return 0;
  }
  int ChangeMode(int descriptor, mode_t permissions) override { return Result(::fchmod(descriptor, permissions)); }
  int ChangeGroup(int descriptor, gid_t group) override {
    return Result(::fchown(descriptor, static_cast<uid_t>(-1), group));
  }
  int Lock(int descriptor, bool exclusive, bool wait) override {
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int rc;
    do rc = ::flock(descriptor, operation);
    while (rc != 0 && errno == EINTR);
    return Result(rc);
  }
  int Unlock(int descriptor) override { return Result(::flock(descriptor, LOCK_UN)); }
  int List(const std::string& directory, std::vector<std::string>& names) override {
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr) return errno;
    names.clear();
    while (const dirent* e = ::readdir(entries)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
    return 0;
  }
};

FileSystem* current = nullptr;

}  // namespace

FileSystem& PosixFiles() {
  static PosixFileSystem posix;
  return posix;
}

FileSystem& Files() { return current != nullptr ? *current : PosixFiles(); }

void UseFileSystem(FileSystem* files) { current = files; }

}  // namespace platform::files
