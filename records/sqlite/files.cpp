// Record files on SQLite as files on POSIX: a new file made whole under a
// temporary name, and a file deleted, emptied, kept as a copy or swapped,
// each in one step that a crash at any moment leaves whole.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "records/file_permissions.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {

namespace {

Status FileSystemFailure() { return Status::Error(errors::DescribeErrno(errno)); }

// A second name for the file, or where the system refuses one (a file of
// another owner that may only be read), a copy of it made whole on the disk.
// The file is at rest and locked, so that a copy is the file as it is.
Status LinkOrCopy(const std::string& name, const std::string& second) {
  if (::link(name.c_str(), second.c_str()) == 0) return Status::Ok();
  if (errno != EPERM) return FileSystemFailure();
  std::error_code ec;
  std::filesystem::copy_file(name, second, ec);
  if (ec) return Status::Error(errors::DescribeErrno(ec.value()));
  const int fd = ::open(second.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FileSystemFailure();
  int unsynced = GiveNewFileMode(fd, DirectoryOf(second));
  if (unsynced == 0 && ::fsync(fd) != 0) unsynced = errno;
  ::close(fd);
  return unsynced == 0 ? Status::Ok() : Status::Error(errors::DescribeErrno(unsynced));
}

// A copy of the file, made whole on the disk under a temporary name, for a
// file that is then emptied where it is. The file is at rest and locked.
Status CopyToTemporary(const std::string& name, const std::string& directory, TemporaryFile& copy) {
  int error = copy.Create(directory, 0600);
  if (error == 0) error = GiveNewFileMode(copy.descriptor(), directory);
  if (error != 0) return Status::Error(errors::CannotCreate(error));
  Status status;
  const int from = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return FileSystemFailure();
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, copy.descriptor(), nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = FileSystemFailure();
    break;
  }
  ::close(from);
  if (status.ok() && ::fsync(copy.descriptor()) != 0) status = FileSystemFailure();
  return status;
}

// Swaps what two names of one directory name, in one step where the file
// system can. Where it cannot, `name` keeps a file at every moment: a crash
// halfway leaves the file it held under `kept`, a temporary name.
Status SwapNames(const std::string& name, const std::string& other, const std::string& kept) {
  if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) return Status::Ok();
  if (errno != EINVAL && errno != ENOSYS) return FileSystemFailure();
  if (::link(name.c_str(), kept.c_str()) != 0) return FileSystemFailure();
  if (std::rename(other.c_str(), name.c_str()) != 0) {
    Status failure = FileSystemFailure();
    ::unlink(kept.c_str());  // the name still holds its file
    return failure;
  }
  if (std::rename(kept.c_str(), other.c_str()) != 0) return FileSystemFailure();  // left under `kept`
  return Status::Ok();
}

}  // namespace

// Makes the file under `name` whole under a temporary name first, then
// links it to its own: a reader never meets a file half made, and a process
// killed meanwhile leaves no file under the name. A link fails where
// another program made the file meanwhile; that one is opened, and `made`
// stays empty.
Status SqliteBackend::MakeInPlace(const std::string& name, Access access, std::optional<FileIdentity>& made) {
  const std::string directory = DirectoryOf(name);
  TemporaryFile temporary;
  Status status = CreateTemporary(directory, temporary);
  if (status.ok()) status = MakeEmpty(temporary);
  if (status.ok()) {
    const Placement placed = temporary.PutInPlace(name, /*replace=*/false);
    if (placed.done()) {
      made = temporary.identity();
      SyncDirectory(directory);
    } else if (placed.outcome != Placement::Outcome::kNameTaken) {
      status = NotPlaced(placed);
    } else if (access == Access::kCreateNew) {
      status = Status::Error(std::string(errors::kAlreadyExists));
    }
  }
  if (!temporary.name().empty()) ::unlink((temporary.name() + "-journal").c_str());
  return status;
}

Status SqliteBackend::CreateTemporary(const std::string& directory, TemporaryFile& temporary) {
  // Made private, then given the mode of a new file: the umask alone would
  // take a shared directory's group rights away.
  int error = temporary.Create(directory, 0600);
  if (error == 0) error = GiveNewFileMode(temporary.descriptor(), directory);
  if (error == 0) return Status::Ok();
  return Status::Error(error == EACCES ? errors::CannotCreateInDirectory(error) : errors::CannotCreate(error));
}

Status SqliteBackend::NotPlaced(const Placement& placed) {
  switch (placed.outcome) {
    case Placement::Outcome::kNotTheFileMade: return Status::Error(std::string(errors::kTemporaryReplaced));
    case Placement::Outcome::kNameTaken: return Status::Error(std::string(errors::kAlreadyExists));
    default: return Status::Error(errors::DescribeErrno(placed.error));
  }
}

// A new record file of the layout in `temporary`, its schema committed and
// on the disk.
Status SqliteBackend::MakeEmpty(const TemporaryFile& temporary) {
  writable_ = true;
  Status status = Connect(temporary.name(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                                SQLITE_OPEN_EXRESCODE);
  // SQLite opens it by its name: it must be the very file made there, not a
  // link or a file swapped in for it meanwhile.
  if (status.ok() && !HasOpen(temporary.name(), temporary.identity()))
    status = Status::Error(std::string(errors::kTemporaryReplaced));
  if (status.ok()) status = Exec("PRAGMA synchronous = FULL");
  if (status.ok()) status = CreateSchemaIfEmpty();
  Close();
  writable_ = false;
  return status;
}

// Others may have the file open, reading it through its write-ahead log.
// Deleted or replaced under them, they would take that log and its index for
// the ones of the file made next under the name. So the file goes back to a
// plain journal first, which waits for them, and is then locked against
// every reader, until Close; those that had it open read it as it was.
Status SqliteBackend::LockAgainstEveryone(const std::string& name, int wait_ms) {
  if (wait_ms < 0) wait_ms = BusyTimeout();
  Status status = Connect(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (status.ok()) sqlite3_busy_timeout(db_, wait_ms);
  // The switch does not happen while another connection has the file open;
  // that is waited for as for a lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (status.ok()) {
    sqlite3_stmt* mode = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode = DELETE", -1, &mode, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(mode);
    const bool switched =
        rc == SQLITE_ROW && std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0))) == "delete";
    sqlite3_finalize(mode);
    if (switched) break;
    if (rc != SQLITE_ROW && (rc & 0xFF) != SQLITE_BUSY) status = Failure(rc);
    else if (std::chrono::steady_clock::now() >= deadline) status = Status::Error(DescribeSqlite(SQLITE_BUSY));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status.ok()) status = Exec("BEGIN EXCLUSIVE");
  if (!status.ok()) Close();
  return status;
}

Status SqliteBackend::Delete(const std::string& name) {
  if (Status locked = LockAgainstEveryone(name); !locked.ok()) return locked;
  const int removed = ::unlink(name.c_str()) == 0 ? 0 : errno;
  Close();  // ends the transaction, which wrote nothing, and with it the lock
  if (removed != 0) return Status::Error(errors::DescribeErrno(removed));
  return RemoveCompanions(name);
}

// The first steps of an emptying: the new empty file made whole under a
// temporary name beside the old one, and the old one locked against every
// reader and writer.
Status SqliteBackend::MakeEmptyBeside(const std::string& name, const std::string& directory, TemporaryFile& temporary) {
  Status status = CreateTemporary(directory, temporary);
  if (status.ok()) status = MakeEmpty(temporary);
  if (status.ok()) status = LockAgainstEveryone(name);
  return status;
}

// The last: unless a step before failed (`status`), the new empty file
// takes the name in one step; the lock ends with the transaction, which
// wrote nothing.
Status SqliteBackend::PutEmptyInPlace(TemporaryFile& temporary, const std::string& name, const std::string& directory,
                                      Status status) {
  if (status.ok()) {
    if (const Placement placed = temporary.PutInPlace(name, /*replace=*/true); !placed.done())
      status = NotPlaced(placed);
  }
  Close();
  if (status.ok()) SyncDirectory(directory);
  return status;
}

// Whether the new empty file can take the locked file's place as that file
// to everyone (`alike`, and made so), or the locked file is to be emptied
// where it is.
Status SqliteBackend::NewFileStandsFor(const std::string& name, const TemporaryFile& temporary, bool& alike) {
  const std::optional<FileLooks> old = LooksOf(name);
  if (!old || !HasOpen(name, old->identity)) return Status::Error(std::string(errors::kReplaced));
  alike = !TakeLooks(temporary.descriptor(), *old);
  return Status::Ok();
}

// The locked file emptied where it is, in the lock's transaction, which
// then ends: its name, its second names, its owner and its rights stay.
Status SqliteBackend::EmptyWhereItIs() {
  Status status = Exec("DELETE FROM " + Quoted(layout_.name));
  if (status.ok()) status = Exec("COMMIT");
  Close();
  return status;
}

Status SqliteBackend::Empty(const std::string& name) {
  // The new empty file is made whole beside the old one and renamed over it
  // in one step: whoever opens the name meets the old file or the new one,
  // each whole, and a process killed at any moment leaves one of them. A
  // file that the new one cannot stand for is emptied in one transaction.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Status::Error(std::string(errors::kSymbolicLink));
  const std::string directory = DirectoryOf(name);
  ClearDeadRunsLeftovers(directory);
  TemporaryFile temporary;
  Status status = MakeEmptyBeside(name, directory, temporary);
  bool alike = false;
  if (status.ok()) status = NewFileStandsFor(name, temporary, alike);
  if (status.ok() && !alike) {
    status = EmptyWhereItIs();
  } else if (status.ok()) {
    // Locked and in a plain journal, the old file has nothing beside it that
    // the new one could be taken to own.
    status = PutEmptyInPlace(temporary, name, directory, RemoveCompanions(name));
  } else {
    Close();
  }
  if (!temporary.name().empty()) ::unlink((temporary.name() + "-journal").c_str());
  return status;
}

// As Empty, with the old file kept under `copy`: it is linked to a
// temporary name, which is renamed over the copy, before the new empty file
// is renamed over the name. So the old rows are under the name until they
// are under the copy too, and a crash at any moment leaves them under one.
Status SqliteBackend::EmptyKeeping(const std::string& name, const std::string& copy) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Status::Error(std::string(errors::kSymbolicLink));
  const std::string directory = DirectoryOf(name);
  ClearDeadRunsLeftovers(directory);
  TemporaryFile temporary;
  // The old file's second name: a link() never follows or replaces what it
  // finds, and the name is one no other program can foresee.
  const std::string kept = TemporaryNameIn(directory);
  Status status = MakeEmptyBeside(name, directory, temporary);
  bool alike = false;
  if (status.ok()) status = NewFileStandsFor(name, temporary, alike);
  if (status.ok()) {
    // Locked and in a plain journal, the old file has nothing beside it; the
    // copy's leftovers would be taken for the old file's own once it is there.
    status = RemoveCompanions(name);
    if (status.ok()) status = RemoveCompanions(copy);
    if (alike) {
      if (status.ok()) status = LinkOrCopy(name, kept);
      if (status.ok() && std::rename(kept.c_str(), copy.c_str()) != 0) status = FileSystemFailure();
      status = PutEmptyInPlace(temporary, name, directory, status);
    } else {
      // Emptied where it is, the file keeps no second name under the copy:
      // its rows go there in a file of their own first.
      TemporaryFile rows;
      if (status.ok()) status = CopyToTemporary(name, directory, rows);
      if (status.ok()) {
        if (const Placement placed = rows.PutInPlace(copy, /*replace=*/true); !placed.done()) status = NotPlaced(placed);
      }
      if (status.ok()) SyncDirectory(directory);
      if (status.ok()) status = EmptyWhereItIs();
      else Close();
    }
  } else {
    Close();
  }
  if (!temporary.name().empty()) ::unlink((temporary.name() + "-journal").c_str());
  ::unlink(kept.c_str());
  return status;
}

// Both files locked against every reader, at rest in a plain journal, and
// then their names swapped.
Status SqliteBackend::Exchange(const std::string& name, const std::string& other) {
  const std::string directory = DirectoryOf(name);
  struct stat st {};
  const bool named = ::lstat(name.c_str(), &st) == 0;
  SqliteBackend other_file(layout_, codec_);
  Status status = other_file.LockAgainstEveryone(other);
  if (status.ok() && named) status = LockAgainstEveryone(name);
  if (status.ok()) status = RemoveCompanions(other);
  if (status.ok() && named) status = RemoveCompanions(name);
  if (status.ok() && named) status = other_file.StandIn(other, name);
  const std::string kept = TemporaryNameIn(directory);
  if (status.ok() && named) status = SwapNames(name, other, kept);
  if (status.ok() && !named && std::rename(other.c_str(), name.c_str()) != 0) status = FileSystemFailure();
  Close();
  other_file.Close();
  if (status.ok()) SyncDirectory(directory);
  return status;
}

// The file this connection has locked under `name`, about to take the place
// of the one under `place`, gets that one's looks; why it cannot otherwise.
Status SqliteBackend::StandIn(const std::string& name, const std::string& place) {
  const std::optional<FileLooks> old = LooksOf(place);
  const std::optional<FileIdentity> locked = PlainFileAt(name);
  if (!old || !locked || !HasOpen(name, locked)) return Status::Error(std::string(errors::kReplaced));
  if (auto refused = TakeLooks(name, *locked, *old)) return Status::Error(*refused);
  return Status::Ok();
}

}  // namespace records::sqlite
