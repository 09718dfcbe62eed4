/*
 * Carries out the file calls on Linux system calls and hands each failure back as its errno value.
 * Files() picks the object that callers get: the one put with UseFileSystem, or else the single
 * POSIX object. That choice sits in a plain global without a lock, so it has to be made before
 * other threads ask for it. ReadWholeFile goes through Files() as well, so a replacement also sees
 * its open, reads and close.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/files/file_system.h"
#include "platform/files/file_system_override.h"

namespace platform::files {
namespace {

// The system call runs as the argument, so errno is read right after it, before another call can
// change it.
int Result(int rc) { return rc == 0 ? 0 : errno; }

// The values are matched by position, so their order must stay that of the fields of FileStatus.
FileStatus From(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_nlink, st.st_size};
}

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& name, const OpenMode& mode, int& descriptor) override {
    // A writer gets O_RDWR, so it can also read back through the same descriptor. O_CLOEXEC closes
    // the descriptor when a child executes another program.
    int flags = (mode.write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (!mode.follow_link) flags |= O_NOFOLLOW;
    if (mode.directory) flags |= O_DIRECTORY;
    if (mode.creation == Creation::kMayCreate) flags |= O_CREAT;
    if (mode.creation == Creation::kExclusive) flags |= O_CREAT | O_EXCL;
    if (mode.nonblocking) flags |= O_NONBLOCK;
    // O_TMPFILE contains the O_DIRECTORY bit, so it is added last, after the mask has cleared that
    // bit. The name is then the directory that will hold the nameless file.
    if (mode.unnamed) flags = (flags & ~(O_CREAT | O_NOFOLLOW | O_DIRECTORY)) | O_TMPFILE;
    // A signal can interrupt an open that waits, so EINTR starts it again. On failure the caller's
    // descriptor is left at -1.
    do descriptor = ::open(name.c_str(), flags, mode.permissions);
    while (descriptor < 0 && errno == EINTR);
    return descriptor >= 0 ? 0 : errno;
  }
  // Not repeated on EINTR: Linux has freed the descriptor by then, and a second close could hit a
  // file just opened under the same number.
  int Close(int descriptor) override { return Result(::close(descriptor)); }
  int Write(int descriptor, const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    // One write may take only part of the data, so the rest is offered again from where it
    // stopped. On an error, the bytes already taken stay in the file.
    while (size > 0) {
      const ssize_t n = ::write(descriptor, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      // A write that takes nothing and reports no error would keep this loop running forever, so
      // it counts as an I/O error.
      if (n == 0) return EIO;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }
  int Read(int descriptor, void* data, std::size_t size, off_t offset, std::size_t& got) override {
    got = 0;
    auto* bytes = static_cast<char*>(data);
    while (got < size) {
      // pread leaves the descriptor's own offset alone, so reads do not disturb where the next
      // Write goes.
      const ssize_t n = ::pread(descriptor, bytes + got, size - got, offset + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return 0;
  }
  int Sync(int descriptor) override { return Result(::fsync(descriptor)); }
  int SyncDirectory(const std::string& directory) override {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // The result is taken before the close, which could overwrite errno.
    const int synced = Result(::fsync(fd));
    ::close(fd);
    return synced;
  }
  int Link(const std::string& from, const std::string& to) override { return Result(::link(from.c_str(), to.c_str())); }
  int Rename(const std::string& from, const std::string& to) override {
    return Result(std::rename(from.c_str(), to.c_str()));
  }
  int Exchange(const std::string& one, const std::string& other) override {
    // RENAME_EXCHANGE needs both names to exist; with one absent the call fails with ENOENT.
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
  int Access(const std::string& name, int how) override {
    // AT_EACCESS makes the check use the effective ids; without it the real ids would count.
    return Result(::faccessat(AT_FDCWD, name.c_str(), how, AT_EACCESS));
  }
  int RealPath(const std::string& name, std::string& resolved) override {
    // Given a null buffer, realpath allocates the result itself, so it must be freed here once
    // copied.
    char* path = ::realpath(name.c_str(), nullptr);
    if (path == nullptr) return errno;
    resolved = path;
    std::free(path);
    return 0;
  }
  int Attribute(const std::string& name, const std::string& attribute, bool follow_link, std::string& value) override {
    // A value longer than this buffer is not cut short: the call fails with ERANGE.
    char bytes[4096];
    const ssize_t size = follow_link ? ::getxattr(name.c_str(), attribute.c_str(), bytes, sizeof bytes)
                                     : ::lgetxattr(name.c_str(), attribute.c_str(), bytes, sizeof bytes);
    if (size < 0) return errno;
    value.assign(bytes, static_cast<std::size_t>(size));
    return 0;
  }
  int AttributeOf(int descriptor, const std::string& attribute, std::string& value) override {
    // The first call, with size 0, only asks for the length. The value may change before the
    // second call: a shorter one is trimmed by the resize, a longer one gives ERANGE.
    const ssize_t size = ::fgetxattr(descriptor, attribute.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(descriptor, attribute.c_str(), value.data(), value.size());
    if (got < 0) return errno;
    value.resize(static_cast<std::size_t>(got));
    return 0;
  }
  int SetAttribute(int descriptor, const std::string& attribute, const std::string& value) override {
    // Flags of 0 create the attribute or replace its value, whichever applies.
    return Result(::fsetxattr(descriptor, attribute.c_str(), value.data(), value.size(), 0));
  }
  int RemoveAttribute(int descriptor, const std::string& attribute) override {
    return Result(::fremovexattr(descriptor, attribute.c_str()));
  }
  int ChangeMode(int descriptor, mode_t permissions) override { return Result(::fchmod(descriptor, permissions)); }
  int ChangeGroup(int descriptor, gid_t group) override {
    // An owner of -1 tells fchown to leave the owner as it is.
    return Result(::fchown(descriptor, static_cast<uid_t>(-1), group));
  }
  int Lock(int descriptor, bool exclusive, bool wait) override {
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int rc;
    // A waiting flock can be interrupted by a signal and is then started again. A refusal under
    // LOCK_NB is EWOULDBLOCK, which ends the loop and is returned.
    do rc = ::flock(descriptor, operation);
    while (rc != 0 && errno == EINTR);
    return Result(rc);
  }
  int Unlock(int descriptor) override { return Result(::flock(descriptor, LOCK_UN)); }
  int List(const std::string& directory, std::vector<std::string>& names) override {
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr) return errno;
    // Cleared only once the directory is open, so a failed open leaves the caller's names
    // untouched. They come in the directory's own order, unsorted.
    names.clear();
    while (const dirent* e = ::readdir(entries)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
    return 0;
  }
};

// Not owned: whoever puts an object here must keep it alive as long as Files() may return it.
FileSystem* current = nullptr;

}  // namespace

FileSystem& PosixFiles() {
  // Built on first use, so it is ready even for a caller that runs during static initialization.
  static PosixFileSystem posix;
  return posix;
}

FileSystem& Files() { return current != nullptr ? *current : PosixFiles(); }

// A null pointer brings the POSIX file system back, because Files() falls back to it.
void UseFileSystem(FileSystem* files) { current = files; }

int ReadWholeFile(const std::string& name, std::string& text) {
  FileSystem& files = Files();
  int fd = -1;
  if (const int error = files.Open(name, {.follow_link = true}, fd); error != 0) return error;
  text.clear();
  char block[4096];
  int error = 0;
  // The text's size serves as the next offset, and only a read of nothing ends the loop. A file of
  // 5000 bytes is read at 0 (4096 bytes), at 4096 (904) and at 5000 (none). After a failed read,
  // the text keeps what came before it.
  for (std::size_t got = 0;
       (error = files.Read(fd, block, sizeof block, static_cast<off_t>(text.size()), got)) == 0 && got > 0;)
    text.append(block, got);
  files.Close(fd);
  return error;
}

}  // namespace platform::files
