// An SQLite VFS over the default one that counts the calls of six of its
// methods and makes one of them fail as a disk or a file system would: the
// n-th call only, or the n-th and every later one. Installed as the default
// VFS, it sits under every database the process opens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace faults {

enum class Call { kRead, kWrite, kSync, kTruncate, kLock, kOpen };
inline constexpr std::array<Call, 6> kCalls{Call::kRead,     Call::kWrite, Call::kSync,
                                            Call::kTruncate, Call::kLock,  Call::kOpen};
std::string_view CallName(Call call);
std::optional<Call> CallByName(std::string_view name);

struct Fault {
  Call call = Call::kRead;
  std::int64_t nth = 1;     // counting from 1
  bool persistent = false;  // every call from the n-th on, not only the n-th
  bool disk_full = false;   // SQLITE_FULL instead of SQLITE_IOERR
};

// "write:17:once:ioerr", "lock:3:persistent:full"; nothing when malformed.
std::optional<Fault> ParseFault(std::string_view text);
std::string FaultText(const Fault& fault);

struct Counts {
  std::array<std::int64_t, kCalls.size()> calls{};
  std::int64_t failed = 0;  // calls made to fail
  std::int64_t& operator[](Call c) { return calls[static_cast<std::size_t>(c)]; }
  std::int64_t operator[](Call c) const { return calls[static_cast<std::size_t>(c)]; }
};

// What reaches the files SQLite opens through the VFS, told after each call
// that succeeded, for a test that keeps track of what a power cut would
// leave on the disk. A file is told by its inode; a name is as SQLite gave
// it (a full path).
class FileObserver {
 public:
  virtual ~FileObserver() = default;
  virtual void Opened(std::uint64_t inode, const std::string& name, bool created) = 0;
  virtual void Written(std::uint64_t inode, const void* data, int amount, std::int64_t offset) = 0;
  virtual void Truncated(std::uint64_t inode, std::int64_t size) = 0;
  virtual void Synced(std::uint64_t inode) = 0;
  // The directory that holds `name`.
  virtual void DirectorySynced(const std::string& name) = 0;
  virtual void Deleted(const std::string& name) = 0;
};
// Tells `observer` from now on; set before any database is opened.
void ObserveFiles(FileObserver* observer);

// Registers the VFS as the process's default, counting from zero, with the
// fault when one is given. Call it before any database is opened.
void InstallFaultVfs(std::optional<Fault> fault);
Counts CurrentCounts();

// The counts as lines "read 12", ..., "failed 1", and back.
std::string CountsText(const Counts& counts);
std::optional<Counts> ParseCounts(std::string_view text);

}  // namespace faults
