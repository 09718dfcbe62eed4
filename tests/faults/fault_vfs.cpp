/*
 * Puts a layer between SQLite and its default VFS that counts six kinds of calls and can make a
 * chosen one fail before it reaches the real file. InstallFaultVfs registers the layer; from then
 * on Open wraps each real file and gives SQLite a table of methods that count, fail or pass the
 * call on. An observer, when set, hears of the changes and syncs that succeeded. The counts, the
 * fault and the observer belong to the process, so calls are numbered across all files and
 * connections. Faults and counts also have a text form, to be handed from one process to another.
 */
#include "tests/faults/fault_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace faults {
namespace {

// Indexed by the value of a Call, so the names must stand in the order of its enumerators.
// CallByName, and with it both parsers, relies on the same table.
constexpr std::array<std::string_view, kCalls.size()> kNames{"read", "write", "sync", "truncate", "lock", "open"};

std::array<std::atomic<std::int64_t>, kCalls.size()> g_calls{};
std::atomic<std::int64_t> g_failed{0};
std::optional<Fault> g_fault;
sqlite3_vfs* g_real = nullptr;
FileObserver* g_observer = nullptr;

// What a failing call returns: the disk is full, or the call's own I/O error.
int Failure(Call call) {
  // A full disk takes precedence over the kind of call, so even a read or a lock then returns
  // SQLITE_FULL. The fault is read unchecked: call this only after Fails returned true.
  if (g_fault->disk_full) return SQLITE_FULL;
  switch (call) {
    case Call::kRead:
      return SQLITE_IOERR_READ;
    case Call::kWrite:
      return SQLITE_IOERR_WRITE;
    case Call::kSync:
      return SQLITE_IOERR_FSYNC;
    case Call::kTruncate:
      return SQLITE_IOERR_TRUNCATE;
    case Call::kLock:
      return SQLITE_IOERR_LOCK;
    case Call::kOpen:
      return SQLITE_IOERR;
  }
  return SQLITE_IOERR;
}

// Counts the call; true when it is to fail.
bool Fails(Call call) {
  // Calls are numbered from 1, failed ones included. With nth = 3, a fault that comes once fails
  // call 3 and lets call 4 through; a persistent one fails call 3 and every later call of its
  // kind.
  const std::int64_t n = ++g_calls[static_cast<std::size_t>(call)];
  if (!g_fault || g_fault->call != call) return false;
  if (n == g_fault->nth || (g_fault->persistent && n > g_fault->nth)) {
    ++g_failed;
    return true;
  }
  return false;
}

// A file of this VFS: the default VFS's file follows it in the same block.
struct File {
  // Must stay the first member: SQLite holds a pointer to this one, and Real and Ours cast it back
  // to the whole File.
  sqlite3_file base;
  sqlite3_file* real;
  // Tells the observer which file a call was on; 0 when the file has no name or stat failed.
  std::uint64_t inode;
  // Made with its directory synced at its first sync, as the default VFS
  // does for a journal or a log it may create.
  bool directory_sync_pending;
  // SQLite's own string, not a copy; SQLite keeps it valid until the file is closed. Null for a
  // temporary file without a name.
  const char* name;
};
sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
File* Ours(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  if (Fails(Call::kRead)) return Failure(Call::kRead);
  return Real(f)->pMethods->xRead(Real(f), out, amount, offset);
}
int Write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
  if (Fails(Call::kWrite)) return Failure(Call::kWrite);
  const int rc = Real(f)->pMethods->xWrite(Real(f), in, amount, offset);
  // The observer hears only of writes that the real file took, so one failed by the fault leaves
  // no trace there.
  if (rc == SQLITE_OK && g_observer != nullptr) g_observer->Written(Ours(f)->inode, in, amount, offset);
  return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (Fails(Call::kTruncate)) return Failure(Call::kTruncate);
  const int rc = Real(f)->pMethods->xTruncate(Real(f), size);
  if (rc == SQLITE_OK && g_observer != nullptr) g_observer->Truncated(Ours(f)->inode, size);
  return rc;
}
int Sync(sqlite3_file* f, int flags) {
  if (Fails(Call::kSync)) return Failure(Call::kSync);
  const int rc = Real(f)->pMethods->xSync(Real(f), flags);
  if (rc == SQLITE_OK && g_observer != nullptr) {
    g_observer->Synced(Ours(f)->inode);
    // The file's sync is reported before its directory's. After a failed sync the flag stays set,
    // so the next one that succeeds reports the directory.
    if (Ours(f)->directory_sync_pending && Ours(f)->name != nullptr) g_observer->DirectorySynced(Ours(f)->name);
  }
  if (rc == SQLITE_OK) Ours(f)->directory_sync_pending = false;
  return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) {
  if (Fails(Call::kLock)) return Failure(Call::kLock);
  return Real(f)->pMethods->xLock(Real(f), level);
}
// Only taking a lock is counted and can fail; giving one back goes straight through.
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
// The locks of a WAL's shared memory pass here uncounted, so a lock fault does not touch them.
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }
// Pages that SQLite maps into memory come this way and not through Read, so they are neither
// counted nor failed as reads.
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, page);
}

// The methods of the default VFS's files, the ones of a lower version left out.
sqlite3_io_methods MethodsLike(const sqlite3_io_methods& real) {
  sqlite3_io_methods m{};
  // SQLite judges by the version which methods it may call. Copied from the real table, it keeps
  // SQLite away from the pointers that stay null below.
  m.iVersion = real.iVersion;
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
  if (real.iVersion >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (real.iVersion >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  return m;
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;  // SQLite closes nothing that failed to open
  // The real file's room is the part of SQLite's block behind our File; szOsFile, set in
  // InstallFaultVfs, asks for both.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->inode = 0;
  file->name = name;
  constexpr int kDirectorySynced = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
  // Set only for a journal or log opened with leave to create it; a main database never gets it.
  file->directory_sync_pending = (flags & SQLITE_OPEN_CREATE) != 0 && (flags & kDirectorySynced) != 0;
  if (Fails(Call::kOpen)) return Failure(Call::kOpen);
  // Must be asked before xOpen, which may create the file; afterwards a new file could not be told
  // from an old one.
  const bool was_there = name != nullptr && ::access(name, F_OK) == 0;
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK || file->real->pMethods == nullptr) return rc;
  if (struct stat st{}; name != nullptr && ::stat(name, &st) == 0) file->inode = st.st_ino;
  if (g_observer != nullptr && name != nullptr) g_observer->Opened(file->inode, name, !was_there);
  // One table of methods for each table the default VFS hands out (the
  // database and its journals may have their own), kept for the process.
  struct Table {
    const sqlite3_io_methods* real;
    sqlite3_io_methods ours;
  };
  // Open files point into this array, so its entries must never move or be reused. The real
  // table's address is the key: a second file with the same one finds the first entry.
  static std::array<Table, 8> tables{};
  static std::size_t used = 0;
  const sqlite3_io_methods* methods = nullptr;
  for (std::size_t i = 0; i < used; ++i)
    if (tables[i].real == file->real->pMethods) methods = &tables[i].ours;
  if (methods == nullptr) {
    if (used == tables.size()) {
      // With no methods set, SQLite will not call xClose on this file, so the real one is closed
      // here.
      file->real->pMethods->xClose(file->real);
      return SQLITE_CANTOPEN;
    }
    tables[used] = {file->real->pMethods, MethodsLike(*file->real->pMethods)};
    methods = &tables[used++].ours;
  }
  // Set last: from here on SQLite takes the file as open and will close it through Close.
  file->base.pMethods = methods;
  return rc;
}

// Deletes are not among the counted calls and never fail by a fault; the observer hears of the
// directory only when SQLite asked for its sync.
int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  const int rc = g_real->xDelete(g_real, name, sync_dir);
  if (rc == SQLITE_OK && g_observer != nullptr) {
    g_observer->Deleted(name);
    if (sync_dir) g_observer->DirectorySynced(name);
  }
  return rc;
}
// This and the functions after it only pass the call on. They hand over g_real, not the VFS they
// were called with, as the real functions may look into their own object.
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_real->xDlError(g_real, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return g_real->xDlSym(g_real, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_real->xRandomness(g_real, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return g_real->xSleep(g_real, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return g_real->xGetLastError(g_real, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

}  // namespace

std::string_view CallName(Call call) { return kNames[static_cast<std::size_t>(call)]; }

std::optional<Call> CallByName(std::string_view name) {
  for (const Call c : kCalls)
    if (CallName(c) == name) return c;
  return std::nullopt;
}

std::optional<Fault> ParseFault(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto colon = text.find(':', at);
    // At the last part `colon` is npos, and substr cuts the overlong length to what is left.
    // "write:3:once:full" gives four parts; an empty text gives one empty part and is refused
    // below.
    parts.push_back(text.substr(at, colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  Fault fault;
  const auto call = CallByName(parts[0]);
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), fault.nth);
  // The number must fill its whole part: "3x" stops before the end, an empty part sets ec, and "0"
  // is below the first call.
  if (!call || ec != std::errc() || end != parts[1].data() + parts[1].size() || fault.nth < 1) return std::nullopt;
  fault.call = *call;
  if (parts[2] != "once" && parts[2] != "persistent") return std::nullopt;
  fault.persistent = parts[2] == "persistent";
  if (parts[3] != "ioerr" && parts[3] != "full") return std::nullopt;
  fault.disk_full = parts[3] == "full";
  return fault;
}

// The inverse of ParseFault: the third write failing once with an I/O error is
// "write:3:once:ioerr".
std::string FaultText(const Fault& fault) {
  return std::string(CallName(fault.call)) + ":" + std::to_string(fault.nth) + ":" +
         (fault.persistent ? "persistent" : "once") + ":" + (fault.disk_full ? "full" : "ioerr");
}

void InstallFaultVfs(std::optional<Fault> fault) {
  // Static because SQLite keeps the pointer it is given at registration.
  static sqlite3_vfs vfs{};
  if (g_real == nullptr) {
    if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("sqlite3_initialize failed");
    // Must come before our own registration as the default; found afterwards, g_real would be this
    // VFS and each call would call itself without end.
    g_real = sqlite3_vfs_find(nullptr);
    if (g_real == nullptr) throw std::runtime_error("no default SQLite VFS");
    // Version 2 ends with xCurrentTimeInt64; the system call methods of version 3 are not offered.
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    vfs.mxPathname = g_real->mxPathname;
    vfs.zName = "faults";
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // The 1 makes it the default, so connections that name no VFS go through it. Those opened
    // earlier keep the one they had.
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) throw std::runtime_error("the fault VFS cannot be registered");
  }
  // Done on every call, also when the VFS is already registered: numbering starts again at 1 for
  // the new fault.
  for (auto& c : g_calls) c = 0;
  g_failed = 0;
  g_fault = fault;
}

// The observer is not owned: it must outlive its use here, and null ends the watching.
void ObserveFiles(FileObserver* observer) { g_observer = observer; }

Counts CurrentCounts() {
  Counts counts;
  // Each counter is read on its own, so counts taken while other threads make calls may not belong
  // to one moment.
  for (const Call c : kCalls) counts[c] = g_calls[static_cast<std::size_t>(c)];
  counts.failed = g_failed;
  return counts;
}

std::string CountsText(const Counts& counts) {
  std::string text;
  // One line for each kind, such as "read 12", and the failed calls last; ParseCounts reads this
  // form back.
  for (const Call c : kCalls) text += std::string(CallName(c)) + " " + std::to_string(counts[c]) + "\n";
  return text + "failed " + std::to_string(counts.failed) + "\n";
}

std::optional<Counts> ParseCounts(std::string_view text) {
  Counts counts;
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    // The last line may lack its line break.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const auto digits = line.substr(blank + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) return std::nullopt;
    const auto name = line.substr(0, blank);
    if (name == "failed") {
      counts.failed = value;
    } else if (const auto c = CallByName(name)) {
      counts[*c] = value;
    } else {
      return std::nullopt;
    }
    ++seen;
  }
  // One line for each of the six calls and one for "failed" make seven; an empty text, or one cut
  // short by whole lines, is refused.
  if (seen != kCalls.size() + 1) return std::nullopt;
  return counts;
}

}  // namespace faults
