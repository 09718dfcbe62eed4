// The file system as the program sees it: every call that makes, places,
// syncs, locks, lists or removes a file goes through this one small
// interface, as LevelDB's Env. The program uses the POSIX file system; a test
// may put one of its own under the whole process (file_system_override.h),
// which records what a power cut would keep, or fails a call.
//
// Every call returns 0 or the errno value of its failure. Names are paths as
// POSIX takes them; no call follows a link at the last part of a name unless
// it says so.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::files {

struct FileStatus {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;  // type and permission bits, as st_mode
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  off_t size = 0;
};

// How Open treats a name that has no file.
enum class Creation {
  kExisting,   // only a file that is there
  kMayCreate,  // the file there, or a new one
  kExclusive,  // only a new one: fails with EEXIST when the name is taken
};

struct OpenMode {
  bool write = false;
  Creation creation = Creation::kExisting;
  mode_t permissions = 0600;  // of a new file, less the umask
  bool directory = false;     // only a directory (to sync or list it)
  bool follow_link = false;   // only where a file merely read may be anywhere
  bool unnamed = false;       // a new file without a name in the directory `name` (O_TMPFILE)
  bool nonblocking = false;   // an open that never waits (on a pipe planted under the name)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A descriptor of the file, closed with Close; never inherited by a child.
  virtual int Open(const std::string& name, const OpenMode& mode, int& descriptor) = 0;
  virtual int Close(int descriptor) = 0;
  // All of `size` bytes at the file's offset.
  virtual int Write(int descriptor, const void* data, std::size_t size) = 0;
  // Up to `size` bytes at `offset`, fewer only at the end of the file: `got`.
  virtual int Read(int descriptor, void* data, std::size_t size, off_t offset, std::size_t& got) = 0;
  // The file's contents and size on the disk.
  virtual int Sync(int descriptor) = 0;
  // The names of the directory on the disk: a link, rename or unlink in it
  // lasts through a power cut only once it is synced.
  virtual int SyncDirectory(const std::string& directory) = 0;
  // A second name, never over a name taken (EEXIST).
  virtual int Link(const std::string& from, const std::string& to) = 0;
  // `from` takes the name `to`, over whatever had it.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Two names swap what they name in one step; EINVAL or ENOSYS where the
  // file system cannot.
  virtual int Exchange(const std::string& one, const std::string& other) = 0;
  virtual int Unlink(const std::string& name) = 0;
  virtual int MakeDirectory(const std::string& name, mode_t permissions) = 0;
  virtual int RemoveDirectory(const std::string& name) = 0;
  // What the name names; with `follow_link`, where a link leads.
  virtual int Status(const std::string& name, bool follow_link, FileStatus& status) = 0;
  virtual int StatusOf(int descriptor, FileStatus& status) = 0;
  // Whether this user (by the effective ids) may read or write (R_OK, W_OK)
  // what the name names.
  virtual int Access(const std::string& name, int how) = 0;
  // The name with every link and "." or ".." resolved.
  virtual int RealPath(const std::string& name, std::string& resolved) = 0;
  // An extended attribute's value (ENODATA when it has none), such as an
  // access list's "system.posix_acl_access".
  virtual int Attribute(const std::string& name, const std::string& attribute, bool follow_link,
                        std::string& value) = 0;
  virtual int AttributeOf(int descriptor, const std::string& attribute, std::string& value) = 0;
  virtual int SetAttribute(int descriptor, const std::string& attribute, const std::string& value) = 0;
  virtual int RemoveAttribute(int descriptor, const std::string& attribute) = 0;
  virtual int ChangeMode(int descriptor, mode_t permissions) = 0;
  virtual int ChangeGroup(int descriptor, gid_t group) = 0;
  // flock: shared or exclusive, waiting or not (EWOULDBLOCK).
  virtual int Lock(int descriptor, bool exclusive, bool wait) = 0;
  virtual int Unlock(int descriptor) = 0;
  // The names in a directory, "." and ".." left out. A name below
  // /proc/self/fd/N reaches the directory that descriptor has open.
  virtual int List(const std::string& directory, std::vector<std::string>& names) = 0;
};

// The process's file system: the POSIX one, unless a test put another.
FileSystem& Files();

// The whole of a small file, such as one of the system's under /proc, which
// tells no size to read up to: 0 or the errno.
int ReadWholeFile(const std::string& name, std::string& text);
// The POSIX file system itself.
FileSystem& PosixFiles();

}  // namespace platform::files
