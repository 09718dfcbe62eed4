// Power cuts, as the disk would leave them. A run of the program under the
// recorder writes a log of what it did to the files of one directory: for
// each file the writes, for the directory the name changes, and every sync
// of either. From the directory as it was before the run and that log, the
// states a power cut could leave are made again, at every sync point (just
// before each sync, and after the last call):
// - what was synced is kept, and of what was not, in three ways: all of it
//   lost; all of it kept but the last change; all kept, the last write torn
//   after its first 512 bytes;
// - the name changes since the directory's last sync persist in any order
//   among themselves: any of them may have reached the disk and not others.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "tests/faults/fault_vfs.h"

namespace faults {

// The log's writer: a file system over the POSIX one, and an observer of the
// fault VFS, both telling the log about the files of `directory` only.
class PowerRecorder final : public platform::files::FileSystem, public FileObserver {
 public:
  PowerRecorder(const std::string& log, const std::string& directory);
  ~PowerRecorder() override;

  int Open(const std::string& name, const platform::files::OpenMode& mode, int& descriptor) override;
  int Close(int descriptor) override;
  int Write(int descriptor, const void* data, std::size_t size) override;
  int Sync(int descriptor) override;
  int SyncDirectory(const std::string& directory) override;
  int Link(const std::string& from, const std::string& to) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Exchange(const std::string& one, const std::string& other) override;
  int Unlink(const std::string& name) override;
  int MakeDirectory(const std::string& name, mode_t permissions) override;
  int RemoveDirectory(const std::string& name) override;
  int Status(const std::string& name, bool follow_link, platform::files::FileStatus& status) override;
  int StatusOf(int descriptor, platform::files::FileStatus& status) override;
  int Read(int descriptor, void* data, std::size_t size, off_t offset, std::size_t& got) override;
  int Access(const std::string& name, int how) override;
  int RealPath(const std::string& name, std::string& resolved) override;
  int Attribute(const std::string& name, const std::string& attribute, bool follow_link, std::string& value) override;
  int AttributeOf(int descriptor, const std::string& attribute, std::string& value) override;
  int SetAttribute(int descriptor, const std::string& attribute, const std::string& value) override;
  int RemoveAttribute(int descriptor, const std::string& attribute) override;
  int ChangeMode(int descriptor, mode_t permissions) override;
  int ChangeGroup(int descriptor, gid_t group) override;
  int Lock(int descriptor, bool exclusive, bool wait) override;
  int Unlock(int descriptor) override;
  int List(const std::string& directory, std::vector<std::string>& names) override;

  void Opened(std::uint64_t inode, const std::string& name, bool created) override;
  void Written(std::uint64_t inode, const void* data, int amount, std::int64_t offset) override;
  void Truncated(std::uint64_t inode, std::int64_t size) override;
  void Synced(std::uint64_t inode) override;
  void DirectorySynced(const std::string& name) override;
  void Deleted(const std::string& name) override;

  // Plays a file system that cannot exchange two names (NFS, SMB): Exchange
  // fails with EINVAL.
  void RefuseExchanges() { refuse_exchanges_ = true; }

 private:
  struct Log;
  std::unique_ptr<Log> log_;
  bool refuse_exchanges_ = false;
};

// A directory as a power cut leaves it: its names, each with the file it
// names (names of one file share its number) and the files' contents.
struct DiskState {
  std::map<std::string, int> names;
  std::vector<std::string> contents;
  int sync_point = 0;      // cut just before this sync; the count of syncs after the run
  std::string how;         // which of the ways, for a failure's message
  bool after_run = false;  // every call of the run made
  // Writes it into `directory`, which must be empty.
  void WriteInto(const std::filesystem::path& directory) const;
  // The same names with the same contents, after the run or not.
  std::string Key() const;
};

struct PowerCutStates {
  int sync_points = 0;
  int tried = 0;                  // states made, duplicates included
  std::vector<DiskState> states;  // each distinct state once
};

// The states a power cut could leave, from the directory as it was (read
// now, before the run) and the run's log.
class PowerCuts {
 public:
  explicit PowerCuts(const std::filesystem::path& directory);
  PowerCutStates StatesAfter(const std::string& log) const;

 private:
  struct Before {
    std::uint64_t inode;
    std::string contents;
  };
  std::map<std::string, Before> before_;
};

}  // namespace faults
