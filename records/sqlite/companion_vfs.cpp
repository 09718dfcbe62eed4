#include "records/sqlite/companion_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/file_system.h"
#include "records/file_writers.h"
#include "records/store_errors.h"

namespace records::sqlite {
namespace {

constexpr const char* kName = "ampgen-companions";
using OpenCall = int (*)(const char*, int, int);

sqlite3_vfs* g_below = nullptr;  // the default VFS when this one was made
sqlite3_vfs* g_unix = nullptr;   // whose `open` is replaced
OpenCall g_unix_open = nullptr;  // the one it had

// The companion that SQLite on this thread is about to open, while the open
// is handed down.
struct Expected {
  const char* name;  // as the unix VFS opens it: the record file's full name and a suffix
  std::string file;  // the record file
  bool checked = false;
};
thread_local Expected* t_expected = nullptr;
thread_local std::optional<Status> t_refused;

// Marks the companion for this thread's `open` while it lives.
class Marked {
 public:
  explicit Marked(Expected& expected) : outer_(std::exchange(t_expected, &expected)) {}
  ~Marked() { t_expected = outer_; }
  Marked(const Marked&) = delete;
  Marked& operator=(const Marked&) = delete;

 private:
  Expected* outer_;
};

Status CheckOpened(int descriptor, const Expected& expected) {
  auto& files = platform::files::Files();
  platform::files::FileStatus st, file_st;
  if (const int error = files.StatusOf(descriptor, st); error != 0) return errors::ErrnoFailure(error);
  if (const int error = files.Status(expected.file, true, file_st); error != 0) return errors::ErrnoFailure(error);
  return CheckWrittenByAWriterOf(expected.name, st, expected.file, file_st);
}

// Why an open refused to follow a link: the name as it is now says so.
void ExplainLink(const Expected& expected) {
  platform::files::FileStatus file_st;
  if (platform::files::Files().Status(expected.file, true, file_st) != 0) return;
  if (Status usable = CheckWrittenByAWriterOf(expected.name, expected.file, file_st); !usable.ok())
    t_refused = std::move(usable);
}

// The unix VFS's `open`. Only the companion marked for this thread is
// checked; every other name goes to the VFS's own, as it came.
int CheckedOpen(const char* path, int flags, int mode) {
  Expected* expected = t_expected;
  if (expected == nullptr || std::strcmp(path, expected->name) != 0) return g_unix_open(path, flags, mode);
  expected->checked = true;
  // Neither a link followed nor a pipe waited on, before it is looked at.
  const int fd = g_unix_open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) ExplainLink(*expected);
    errno = error;
    return -1;
  }
  Status usable = CheckOpened(fd, *expected);
  if (usable.ok() && (flags & O_NONBLOCK) == 0) {
    const int kept = ::fcntl(fd, F_GETFL);
    if (kept == -1 || ::fcntl(fd, F_SETFL, kept & ~O_NONBLOCK) == -1) usable = errors::ErrnoFailure(errno);
  }
  if (usable.ok()) return fd;
  t_refused = std::move(usable);
  ::close(fd);
  // Not EACCES, which SQLite would take for a directory it may not write.
  errno = EPERM;
  return -1;
}

// A journal or a log: SQLite's VFS opens it, with its name marked. It must
// have met the check: a file that reached it another way is not used.
int OpenCompanion(const char* name, sqlite3_file* f, int flags, int* out_flags) {
  const std::string_view suffix = (flags & SQLITE_OPEN_WAL) != 0 ? "-wal" : "-journal";
  const std::string_view named(name);
  if (!named.ends_with(suffix)) return SQLITE_CANTOPEN;
  Expected expected{name, std::string(named.substr(0, named.size() - suffix.size()))};
  int rc = SQLITE_OK;
  {
    Marked marked(expected);
    rc = g_below->xOpen(g_below, name, f, flags, out_flags);
  }
  if (rc == SQLITE_OK && !expected.checked) {
    if (f->pMethods != nullptr) f->pMethods->xClose(f);
    f->pMethods = nullptr;
    rc = SQLITE_CANTOPEN;
  }
  return rc;
}

// A record file: SQLite's own file follows this one in the same block. It
// is wrapped for its log index alone, which the unix VFS opens in xShmMap.
struct RecordFile {
  sqlite3_file base;
  sqlite3_file* below;
  const char* name;  // SQLite keeps it until the file is closed
};
RecordFile* Ours(sqlite3_file* f) { return reinterpret_cast<RecordFile*>(f); }
sqlite3_file* Below(sqlite3_file* f) { return Ours(f)->below; }

int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  const std::string index = std::string(Ours(f)->name) + "-shm";
  Expected expected{index.c_str(), Ours(f)->name};
  Marked marked(expected);
  return Below(f)->pMethods->xShmMap(Below(f), region, size, extend, out);
}

int Close(sqlite3_file* f) { return Below(f)->pMethods->xClose(Below(f)); }
int Read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return Below(f)->pMethods->xRead(Below(f), out, amount, offset);
}
int Write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  return Below(f)->pMethods->xWrite(Below(f), in, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Below(f)->pMethods->xTruncate(Below(f), size); }
int Sync(sqlite3_file* f, int flags) { return Below(f)->pMethods->xSync(Below(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Below(f)->pMethods->xFileSize(Below(f), size); }
int Lock(sqlite3_file* f, int level) { return Below(f)->pMethods->xLock(Below(f), level); }
int Unlock(sqlite3_file* f, int level) { return Below(f)->pMethods->xUnlock(Below(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Below(f)->pMethods->xCheckReservedLock(Below(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Below(f)->pMethods->xFileControl(Below(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Below(f)->pMethods->xSectorSize(Below(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Below(f)->pMethods->xDeviceCharacteristics(Below(f)); }
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Below(f)->pMethods->xShmLock(Below(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Below(f)->pMethods->xShmBarrier(Below(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Below(f)->pMethods->xShmUnmap(Below(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Below(f)->pMethods->xFetch(Below(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return Below(f)->pMethods->xUnfetch(Below(f), offset, page);
}

// The methods of a record file whose own file has methods of `version`.
sqlite3_io_methods MethodsOfVersion(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  if (version >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  return m;
}
const sqlite3_io_methods kMethods[] = {MethodsOfVersion(1), MethodsOfVersion(2), MethodsOfVersion(3)};

int OpenRecordFile(const char* name, sqlite3_file* f, int flags, int* out_flags) {
  RecordFile* file = Ours(f);
  file->base.pMethods = nullptr;  // SQLite closes nothing that failed to open
  file->below = reinterpret_cast<sqlite3_file*>(file + 1);
  file->name = name;
  const int rc = g_below->xOpen(g_below, name, file->below, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (file->below->pMethods != nullptr) file->below->pMethods->xClose(file->below);
    return rc;
  }
  const int version = file->below->pMethods->iVersion;
  file->base.pMethods = &kMethods[version < 1 ? 0 : version > 3 ? 2 : version - 1];
  return SQLITE_OK;
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  if (name != nullptr && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0)
    return OpenCompanion(name, f, flags, out_flags);
  if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0) return OpenRecordFile(name, f, flags, out_flags);
  // Temporary files, and the journals of several files at once.
  return g_below->xOpen(g_below, name, f, flags, out_flags);
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_below->xDelete(g_below, name, sync_dir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_below->xAccess(g_below, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_below->xFullPathname(g_below, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_below->xDlOpen(g_below, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_below->xDlError(g_below, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return g_below->xDlSym(g_below, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { g_below->xDlClose(g_below, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_below->xRandomness(g_below, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return g_below->xSleep(g_below, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_below->xCurrentTime(g_below, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return g_below->xGetLastError(g_below, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_below->xCurrentTimeInt64(g_below, out); }

sqlite3_vfs g_vfs{};

// The unix VFS gets its own `open` back when the program ends or the module
// is unloaded, which would otherwise leave it calling into nothing.
struct Restorer {
  ~Restorer() {
    sqlite3_vfs_unregister(&g_vfs);
    if (g_unix->xGetSystemCall(g_unix, "open") == reinterpret_cast<sqlite3_syscall_ptr>(CheckedOpen))
      g_unix->xSetSystemCall(g_unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(g_unix_open));
  }
};

bool Register() {
  if (sqlite3_initialize() != SQLITE_OK) return false;
  g_below = sqlite3_vfs_find(nullptr);
  g_unix = sqlite3_vfs_find("unix");
  if (g_below == nullptr || g_below->iVersion < 2 || g_unix == nullptr || g_unix->iVersion < 3) return false;
  g_unix_open = reinterpret_cast<OpenCall>(g_unix->xGetSystemCall(g_unix, "open"));
  if (g_unix_open == nullptr) return false;
  g_vfs.iVersion = 2;
  g_vfs.szOsFile = static_cast<int>(sizeof(RecordFile)) + g_below->szOsFile;
  g_vfs.mxPathname = g_below->mxPathname;
  g_vfs.zName = kName;
  g_vfs.xOpen = Open;
  g_vfs.xDelete = Delete;
  g_vfs.xAccess = Access;
  g_vfs.xFullPathname = FullPathname;
  g_vfs.xDlOpen = DlOpen;
  g_vfs.xDlError = DlError;
  g_vfs.xDlSym = DlSym;
  g_vfs.xDlClose = DlClose;
  g_vfs.xRandomness = Randomness;
  g_vfs.xSleep = Sleep;
  g_vfs.xCurrentTime = CurrentTime;
  g_vfs.xGetLastError = GetLastError;
  g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  if (g_unix->xSetSystemCall(g_unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(CheckedOpen)) != SQLITE_OK)
    return false;
  static Restorer restorer;
  return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
}

}  // namespace

const char* CompanionCheckingVfs() {
  static const bool registered = Register();
  return registered ? kName : nullptr;
}

std::optional<Status> TakeRefusedCompanion() { return std::exchange(t_refused, std::nullopt); }

void ForgetRefusedCompanion() { t_refused.reset(); }

}  // namespace records::sqlite
