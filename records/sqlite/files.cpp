// Record files on SQLite as files on POSIX: a new file made whole under a
// temporary name, and a file deleted, emptied, kept as a copy or swapped,
// each in one step that a crash at any moment leaves whole.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_system.h"
#include "records/file_permissions.h"
#include "records/file_writers.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {

namespace {

using platform::files::Files;

// A second name for the file, or where the system refuses one (a file of
// another owner that may only be read), a copy of it made whole on the disk.
// The file is at rest and locked, so that a copy is the file as it is.
// The bytes of the file open as `from` appended to the one open as `to`: 0
// or the errno of the failure.
int CopyBytes(int from, int to) {
  auto& files = Files();
  std::vector<char> block(1 << 16);
  for (off_t at = 0;;) {
    std::size_t got = 0;
    if (const int error = files.Read(from, block.data(), block.size(), at, got); error != 0) return error;
    if (got == 0) return 0;
    if (const int error = files.Write(to, block.data(), got); error != 0) return error;
    at += static_cast<off_t>(got);
  }
}

// The file `from` copied into the new file `to`, with the mode of a new
// file, synced: 0 or the errno of the failure.
int CopyWhole(const std::string& from, const std::string& to) {
  auto& files = Files();
  int in = -1, out = -1;
  int error = files.Open(from, {}, in);
  if (error == 0) error = files.Open(to, {.write = true, .creation = platform::files::Creation::kExclusive}, out);
  if (error == 0) error = CopyBytes(in, out);
  if (error == 0) error = GiveNewFileMode(out, DirectoryOf(to));
  if (error == 0) error = files.Sync(out);
  if (in >= 0) files.Close(in);
  if (out >= 0) files.Close(out);
  return error;
}

Status LinkOrCopy(const std::string& name, const std::string& second) {
  const int linked = Files().Link(name, second);
  if (linked == 0) return Status::Ok();
  if (linked != EPERM) return errors::ErrnoFailure(linked);
  const int copied = CopyWhole(name, second);
  return copied == 0 ? Status::Ok() : errors::ErrnoFailure(copied);
}

// A copy of the file, made whole on the disk under a temporary name, for a
// file that is then emptied where it is. The file is at rest and locked.
Status CopyToTemporary(const std::string& name, const std::string& directory, TemporaryFile& copy) {
  int error = copy.Create(directory, 0600);
  if (error == 0) error = GiveNewFileMode(copy.descriptor(), directory);
  if (error != 0) return errors::ErrnoFailure(error, errors::CannotCreate(error));
  auto& files = Files();
  int from = -1;
  if (const int opened = files.Open(name, {}, from); opened != 0) return errors::ErrnoFailure(opened);
  error = CopyBytes(from, copy.descriptor());
  files.Close(from);
  if (error == 0) error = files.Sync(copy.descriptor());
  return error == 0 ? Status::Ok() : errors::ErrnoFailure(error);
}

// Swaps what two names of one directory name, in one step where the file
// system can. Where it cannot, `name` keeps a file at every moment: the file
// it held waits under `other`'s swap name, which a run killed halfway leaves
// for the next to finish (FinishInterruptedSwap). Each step is on the disk
// before the next, so that a power cut leaves the same as a kill.
Status SwapNames(const std::string& name, const std::string& other) {
  auto& files = Files();
  const int exchanged = files.Exchange(name, other);
  if (exchanged == 0) return Status::Ok();
  if (exchanged != EINVAL && exchanged != ENOSYS) return errors::ErrnoFailure(exchanged);
  const std::string directory = DirectoryOf(name), waiting = SwapNameOf(other);
  if (const int error = files.Link(name, waiting); error != 0) return errors::ErrnoFailure(error);
  Status status = errors::SyncNamesOf(directory);
  if (status.ok()) {
    if (const int error = files.Rename(other, name); error != 0) status = errors::ErrnoFailure(error);
  }
  if (!status.ok()) {
    files.Unlink(waiting);  // the name still holds its file
    return status;
  }
  if (status = errors::SyncNamesOf(directory); !status.ok()) return status;  // the next run finishes it
  if (const int error = files.Rename(waiting, other); error != 0) return errors::ErrnoFailure(error);
  return Status::Ok();
}

// Why the file `locked`, under `name`, is not to take the place of what is
// under `place` (a file, or the directory it would be made in): checked on a
// descriptor of that very file.
Status WrittenByAWriterOf(const std::string& name, FileIdentity locked, const std::string& place) {
  auto& files = Files();
  platform::files::FileStatus place_st, st;
  if (const int error = files.Status(place, false, place_st); error != 0) return errors::ErrnoFailure(error);
  int fd = -1;
  if (const int error = files.Open(name, {.nonblocking = true}, fd); error != 0) return errors::ErrnoFailure(error);
  const bool same = files.StatusOf(fd, st) == 0 && FileIdentity{st.device, st.inode} == locked;
  files.Close(fd);
  if (!same) return Status::Error(std::string(errors::kReplaced));
  return CheckWrittenByAWriterOf(name, st, place, place_st);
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
      status = errors::SyncNamesOf(directory);
    } else if (placed.outcome != Placement::Outcome::kNameTaken) {
      status = NotPlaced(placed);
    } else if (access == Access::kCreateNew) {
      status = errors::AlreadyExists();
    }
  }
  if (!temporary.name().empty()) Files().Unlink(temporary.name() + "-journal");
  return status;
}

Status SqliteBackend::CreateTemporary(const std::string& directory, TemporaryFile& temporary) {
  // Made private, then given the mode of a new file: the umask alone would
  // take a shared directory's group rights away.
  int error = temporary.Create(directory, 0600);
  if (error == 0) error = GiveNewFileMode(temporary.descriptor(), directory);
  if (error == 0) return Status::Ok();
  return errors::ErrnoFailure(error,
                              error == EACCES ? errors::CannotCreateInDirectory(error) : errors::CannotCreate(error));
}

Status SqliteBackend::NotPlaced(const Placement& placed) {
  switch (placed.outcome) {
    case Placement::Outcome::kNotTheFileMade:
      return Status::Error(std::string(errors::kTemporaryReplaced));
    case Placement::Outcome::kNameTaken:
      return errors::AlreadyExists();
    default:
      return errors::ErrnoFailure(placed.error);
  }
}

// A new record file of the layout in `temporary`, its schema committed and
// on the disk.
Status SqliteBackend::MakeEmpty(const TemporaryFile& temporary) {
  writable_ = true;
  Status status = Connect(temporary.name(),
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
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
    else if (std::chrono::steady_clock::now() >= deadline)
      status = Status::Failure(KindOfSqlite(SQLITE_BUSY), DescribeSqlite(SQLITE_BUSY));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status.ok()) status = Exec("BEGIN EXCLUSIVE");
  if (!status.ok()) Close();
  return status;
}

Status SqliteBackend::Delete(const std::string& name) {
  if (Status locked = LockAgainstEveryone(name); !locked.ok()) return locked;
  const int removed = Files().Unlink(name);
  Close();  // ends the transaction, which wrote nothing, and with it the lock
  if (removed != 0) return errors::ErrnoFailure(removed);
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
  if (status.ok()) status = errors::SyncNamesOf(directory);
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
// That commit is SQLite's unlink of the journal, which it does not sync:
// the directory is, or a power cut could bring the journal back, and with
// it the rows the file was said to be emptied of.
Status SqliteBackend::EmptyWhereItIs(const std::string& directory) {
  Status status = Exec("DELETE FROM " + Quoted(layout_.name));
  if (status.ok()) status = Exec("COMMIT");
  Close();
  if (status.ok()) status = errors::SyncNamesOf(directory);
  return status;
}

Status SqliteBackend::Empty(const std::string& name) {
  // The new empty file is made whole beside the old one and renamed over it
  // in one step: whoever opens the name meets the old file or the new one,
  // each whole, and a process killed at any moment leaves one of them. A
  // file that the new one cannot stand for is emptied in one transaction.
  if (platform::files::FileStatus st; Files().Status(name, false, st) == 0 && S_ISLNK(st.mode))
    return Status::Error(std::string(errors::kSymbolicLink));
  const std::string directory = DirectoryOf(name);
  ClearDeadRunsLeftovers(directory);
  TemporaryFile temporary;
  Status status = MakeEmptyBeside(name, directory, temporary);
  bool alike = false;
  if (status.ok()) status = NewFileStandsFor(name, temporary, alike);
  if (status.ok() && !alike) {
    status = EmptyWhereItIs(directory);
  } else if (status.ok()) {
    // Locked and in a plain journal, the old file has nothing beside it that
    // the new one could be taken to own; and that is on the disk before the
    // new one takes the name, for SQLite unlinks the journal of the switch
    // to a plain one without syncing the directory. A power cut that kept
    // the new name and not that unlink would leave the old file's journal
    // beside the new file, to be rolled into it by the next open.
    status = RemoveCompanions(name);
    if (status.ok()) status = errors::SyncNamesOf(directory);
    status = PutEmptyInPlace(temporary, name, directory, status);
  } else {
    Close();
  }
  if (!temporary.name().empty()) Files().Unlink(temporary.name() + "-journal");
  return status;
}

// As Empty, with the old file kept under `copy`: it is linked to a
// temporary name, which is renamed over the copy, before the new empty file
// is renamed over the name. So the old rows are under the name until they
// are under the copy too, and a crash at any moment leaves them under one.
// The directory is synced between: the copy's name is on the disk before
// the name is given to the empty file, which a power cut could otherwise
// keep alone.
Status SqliteBackend::EmptyKeeping(const std::string& name, const std::string& copy) {
  if (platform::files::FileStatus st; Files().Status(name, false, st) == 0 && S_ISLNK(st.mode))
    return Status::Error(std::string(errors::kSymbolicLink));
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
      if (status.ok()) {
        if (const int error = Files().Rename(kept, copy); error != 0) status = errors::ErrnoFailure(error);
      }
      // The copy's name is on the disk before the empty file takes the
      // name, which a power cut could otherwise keep alone.
      if (status.ok()) status = errors::SyncNamesOf(directory);
      status = PutEmptyInPlace(temporary, name, directory, status);
    } else {
      // Emptied where it is, the file keeps no second name under the copy:
      // its rows go there in a file of their own first.
      TemporaryFile rows;
      if (status.ok()) status = CopyToTemporary(name, directory, rows);
      if (status.ok()) {
        if (const Placement placed = rows.PutInPlace(copy, /*replace=*/true); !placed.done())
          status = NotPlaced(placed);
      }
      if (status.ok()) status = errors::SyncNamesOf(directory);
      if (status.ok()) status = EmptyWhereItIs(directory);
      else Close();
    }
  } else {
    Close();
  }
  if (!temporary.name().empty()) Files().Unlink(temporary.name() + "-journal");
  Files().Unlink(kept);
  return status;
}

// Both files locked against every reader, at rest in a plain journal, and
// then their names swapped.
Status SqliteBackend::Exchange(const std::string& name, const std::string& other) {
  const std::string directory = DirectoryOf(name);
  platform::files::FileStatus st;
  const bool named = Files().Status(name, false, st) == 0;
  SqliteBackend other_file(layout_, codec_);
  Status status = other_file.LockAgainstEveryone(other);
  if (status.ok() && named) status = LockAgainstEveryone(name);
  if (status.ok()) status = RemoveCompanions(other);
  if (status.ok() && named) status = RemoveCompanions(name);
  if (status.ok() && named) status = other_file.StandIn(other, name);
  if (status.ok() && !named) {
    // With no file to stand in for, of someone who could have made one.
    const std::optional<FileIdentity> locked = PlainFileAt(other);
    status = locked && other_file.HasOpen(other, locked) ? WrittenByAWriterOf(other, *locked, directory)
                                                         : Status::Error(std::string(errors::kReplaced));
  }
  if (status.ok() && named) status = SwapNames(name, other);
  if (status.ok() && !named) {
    if (const int error = Files().Rename(other, name); error != 0) status = errors::ErrnoFailure(error);
  }
  Close();
  other_file.Close();
  if (status.ok()) status = errors::SyncNamesOf(directory);
  return status;
}

// The file this connection has locked under `name`, about to take the place
// of the one under `place`, gets that one's looks; why it cannot otherwise.
// It must be of someone who could have written that one: what its name
// named when it was checked before may have been swapped since.
Status SqliteBackend::StandIn(const std::string& name, const std::string& place) {
  const std::optional<FileLooks> old = LooksOf(place);
  const std::optional<FileIdentity> locked = PlainFileAt(name);
  if (!old || !locked || !HasOpen(name, locked)) return Status::Error(std::string(errors::kReplaced));
  if (Status usable = WrittenByAWriterOf(name, *locked, place); !usable.ok()) return usable;
  if (auto refused = TakeLooks(name, *locked, *old)) return Status::Error(*refused);
  return Status::Ok();
}

}  // namespace records::sqlite
