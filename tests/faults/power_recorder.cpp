// The log of a run: one record per call that changed the directory's files
// or synced them, each a letter and its fields, every field its length in
// digits, a colon and its bytes.
//   C inode name          a file made under the name
//   W inode offset bytes  written
//   T inode size          truncated
//   S inode [contents]    synced; the contents where the file's writes are
//                         not all in the log (a library wrote it)
//   D                     the directory synced
//   L inode from to       a second name
//   R inode from to       renamed over whatever had `to`
//   X from to             two names swapped
//   U name                unlinked
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

#include "tests/faults/power_cuts.h"

namespace faults {

using platform::files::FileStatus;
using platform::files::OpenMode;
using platform::files::PosixFiles;

// State shared by the recorder's methods. Calls that take a name ask Inside whether it lies in the
// directory, while calls that take a descriptor or an inode ask Known. The mutex guards both the
// stream and the inode set; the directory is set once in the constructor and read without it.
struct PowerRecorder::Log {
  std::mutex mutex;
  std::FILE* out = nullptr;
  std::filesystem::path directory;
  std::set<std::uint64_t> inodes;  // of files of the directory

  // The name inside the directory; empty for a name elsewhere.
  std::string Inside(const std::string& name) const {
    // Only the parent is resolved, so the last part need not exist: a name just unlinked or
    // renamed away still gets its answer. For the directory /tmp/d, "/tmp/d/t" gives "t" and
    // "/tmp/d/sub/t" gives "".
    const std::filesystem::path path(name);
    std::filesystem::path parent = path.parent_path();
    // A bare name such as "t" has no parent part, and canonical fails on an empty path.
    if (parent.empty()) parent = ".";
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(parent, ec);
    if (ec || canonical != directory) return {};
    return path.filename().string();
  }
  // Resolves the name whole, unlike Inside, because here it is the directory itself that is named.
  bool InsideDirectory(const std::string& name) const {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(name, ec);
    return !ec && canonical == directory;
  }
  // Appends one record. Type T with inode 12 and size 512 becomes "T2:123:512"; the lengths let a
  // field hold any bytes, colons and zeros included. The lock is held across all the fields, so
  // that records of two threads do not mix.
  void Record(char type, std::initializer_list<std::string_view> fields) {
    std::lock_guard lock(mutex);
    std::fputc(type, out);
    for (const auto field : fields) {
      std::fprintf(out, "%zu:", field.size());
      std::fwrite(field.data(), 1, field.size(), out);
    }
    // Hands the record to the system at once, so that it outlasts a process that ends without
    // closing the stream.
    std::fflush(out);
  }
  bool Known(std::uint64_t inode) {
    std::lock_guard lock(mutex);
    return inodes.contains(inode);
  }
  void Know(std::uint64_t inode) {
    std::lock_guard lock(mutex);
    inodes.insert(inode);
  }
};

namespace {

std::string Number(std::uint64_t n) { return std::to_string(n); }

// 0 stands for a failed fstat.
std::uint64_t InodeOf(int descriptor) {
  struct stat st {};
  return ::fstat(descriptor, &st) == 0 ? st.st_ino : 0;
}

// lstat, so a symbolic link gives its own inode, as rename too acts on the link and not on its
// target. 0 means that nothing could be found under the name.
std::uint64_t InodeAt(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Reads with pread from offset 0, which leaves the descriptor's own position alone; Write takes
// that position as the offset it logs.
std::string ContentsOf(int descriptor) {
  std::string contents;
  char block[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(descriptor, block, sizeof block, at);
    if (n <= 0) break;
    contents.append(block, static_cast<std::size_t>(n));
    at += n;
  }
  return contents;
}

}  // namespace

// Empties any earlier log of that name. The directory must exist by now, or canonical throws; it
// is kept in canonical form so that Inside and InsideDirectory can compare with a plain ==.
PowerRecorder::PowerRecorder(const std::string& log, const std::string& directory) : log_(std::make_unique<Log>()) {
  log_->out = std::fopen(log.c_str(), "wb");
  if (log_->out == nullptr) throw std::runtime_error("the power log cannot be written");
  log_->directory = std::filesystem::canonical(directory);
}

PowerRecorder::~PowerRecorder() { std::fclose(log_->out); }

int PowerRecorder::Open(const std::string& name, const OpenMode& mode, int& descriptor) {
  const std::string inside = log_->Inside(name);
  // Asked before the open, since afterwards the name is there whether or not this call made it.
  const bool was_there = InodeAt(name) != 0;
  const int error = PosixFiles().Open(name, mode, descriptor);
  if (error != 0 || inside.empty()) return error;
  const std::uint64_t inode = InodeOf(descriptor);
  // A file that was there already is remembered too: it gets no C record, but its later writes and
  // syncs are logged.
  log_->Know(inode);
  if (!was_there) log_->Record('C', {Number(inode), inside});
  return 0;
}

int PowerRecorder::Close(int descriptor) { return PosixFiles().Close(descriptor); }

int PowerRecorder::Write(int descriptor, const void* data, std::size_t size) {
  // Taken before the write moves the position: writes of 1000 and then 600 bytes to a new file are
  // logged at offsets 0 and 1000.
  const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
  const int error = PosixFiles().Write(descriptor, data, size);
  if (const std::uint64_t inode = InodeOf(descriptor); error == 0 && log_->Known(inode))
    log_->Record('W', {Number(inode), Number(static_cast<std::uint64_t>(offset)),
                       std::string_view(static_cast<const char*>(data), size)});
  return error;
}

// The record follows a sync that succeeded and carries the whole file, so the log grows by the
// file's size at each one.
int PowerRecorder::Sync(int descriptor) {
  const int error = PosixFiles().Sync(descriptor);
  if (const std::uint64_t inode = InodeOf(descriptor); error == 0 && log_->Known(inode))
    log_->Record('S', {Number(inode), ContentsOf(descriptor)});
  return error;
}

int PowerRecorder::SyncDirectory(const std::string& directory) {
  const int error = PosixFiles().SyncDirectory(directory);
  if (error == 0 && log_->InsideDirectory(directory)) log_->Record('D', {});
  return error;
}

int PowerRecorder::Link(const std::string& from, const std::string& to) {
  const std::uint64_t inode = InodeAt(from);
  const int error = PosixFiles().Link(from, to);
  const std::string a = log_->Inside(from), b = log_->Inside(to);
  // Logged only when both names lie in the directory.
  if (error == 0 && !a.empty() && !b.empty()) log_->Record('L', {Number(inode), a, b});
  return error;
}

int PowerRecorder::Rename(const std::string& from, const std::string& to) {
  // Must come before the rename: afterwards `from` no longer leads to the file.
  const std::uint64_t inode = InodeAt(from);
  const int error = PosixFiles().Rename(from, to);
  const std::string a = log_->Inside(from), b = log_->Inside(to);
  if (error == 0 && !a.empty() && !b.empty()) log_->Record('R', {Number(inode), a, b});
  return error;
}

int PowerRecorder::Exchange(const std::string& one, const std::string& other) {
  // The error renameat2 gives where a file system cannot exchange names; neither name has been
  // touched.
  if (refuse_exchanges_) return EINVAL;
  const int error = PosixFiles().Exchange(one, other);
  const std::string a = log_->Inside(one), b = log_->Inside(other);
  // No inode is needed, as the two names alone describe the swap.
  if (error == 0 && !a.empty() && !b.empty()) log_->Record('X', {a, b});
  return error;
}

int PowerRecorder::Unlink(const std::string& name) {
  const int error = PosixFiles().Unlink(name);
  // The inode stays known, so writes through a descriptor still open are logged after the name is
  // gone.
  if (const std::string inside = log_->Inside(name); error == 0 && !inside.empty()) log_->Record('U', {inside});
  return error;
}

// A directory made or removed is a scratch place of the run's own, which
// no reader looks into: not in the log.
int PowerRecorder::MakeDirectory(const std::string& name, mode_t permissions) {
  return PosixFiles().MakeDirectory(name, permissions);
}
int PowerRecorder::RemoveDirectory(const std::string& name) { return PosixFiles().RemoveDirectory(name); }
// From here to List the calls read, lock, or change attributes, mode or group. None alters a name
// or a file's bytes, so each is passed on without a record.
int PowerRecorder::Status(const std::string& name, bool follow_link, FileStatus& status) {
  return PosixFiles().Status(name, follow_link, status);
}
int PowerRecorder::StatusOf(int descriptor, FileStatus& status) { return PosixFiles().StatusOf(descriptor, status); }
int PowerRecorder::Read(int descriptor, void* data, std::size_t size, off_t offset, std::size_t& got) {
  return PosixFiles().Read(descriptor, data, size, offset, got);
}
int PowerRecorder::Access(const std::string& name, int how) { return PosixFiles().Access(name, how); }
int PowerRecorder::RealPath(const std::string& name, std::string& resolved) {
  return PosixFiles().RealPath(name, resolved);
}
int PowerRecorder::Attribute(const std::string& name, const std::string& attribute, bool follow_link,
                             std::string& value) {
  return PosixFiles().Attribute(name, attribute, follow_link, value);
}
int PowerRecorder::AttributeOf(int descriptor, const std::string& attribute, std::string& value) {
  return PosixFiles().AttributeOf(descriptor, attribute, value);
}
int PowerRecorder::SetAttribute(int descriptor, const std::string& attribute, const std::string& value) {
  return PosixFiles().SetAttribute(descriptor, attribute, value);
}
int PowerRecorder::RemoveAttribute(int descriptor, const std::string& attribute) {
  return PosixFiles().RemoveAttribute(descriptor, attribute);
}
int PowerRecorder::ChangeMode(int descriptor, mode_t permissions) {
  return PosixFiles().ChangeMode(descriptor, permissions);
}
int PowerRecorder::ChangeGroup(int descriptor, gid_t group) { return PosixFiles().ChangeGroup(descriptor, group); }
int PowerRecorder::Lock(int descriptor, bool exclusive, bool wait) {
  return PosixFiles().Lock(descriptor, exclusive, wait);
}
int PowerRecorder::Unlock(int descriptor) { return PosixFiles().Unlock(descriptor); }
int PowerRecorder::List(const std::string& directory, std::vector<std::string>& names) {
  return PosixFiles().List(directory, names);
}

// This and the methods below do no file work themselves: they log what the caller reports, and
// take the inode and `created` from it instead of looking them up.
void PowerRecorder::Opened(std::uint64_t inode, const std::string& name, bool created) {
  const std::string inside = log_->Inside(name);
  if (inside.empty()) return;
  log_->Know(inode);
  if (created) log_->Record('C', {Number(inode), inside});
}

// The offset comes from the caller, so no descriptor's position matters here. The amount must not
// be negative, as it is cast to an unsigned size.
void PowerRecorder::Written(std::uint64_t inode, const void* data, int amount, std::int64_t offset) {
  if (!log_->Known(inode)) return;
  log_->Record('W', {Number(inode), Number(static_cast<std::uint64_t>(offset)),
                     std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(amount))});
}

void PowerRecorder::Truncated(std::uint64_t inode, std::int64_t size) {
  if (log_->Known(inode)) log_->Record('T', {Number(inode), Number(static_cast<std::uint64_t>(size))});
}

// Gives the inode alone, without the contents that Sync adds.
void PowerRecorder::Synced(std::uint64_t inode) {
  if (log_->Known(inode)) log_->Record('S', {Number(inode)});
}

// Expects the name of something in the directory, not the directory's own: Inside tests the
// parent, whereas SyncDirectory compares the name itself.
void PowerRecorder::DirectorySynced(const std::string& name) {
  if (!log_->Inside(name).empty()) log_->Record('D', {});
}

void PowerRecorder::Deleted(const std::string& name) {
  if (const std::string inside = log_->Inside(name); !inside.empty()) log_->Record('U', {inside});
}

}  // namespace faults
