// A merge that writes a new file of the layout beside the comparison file
// rather than the file itself, where that is the cheaper way: into a file
// without rows, or one whose rows a merge in their order rewrites in good
// part. SQLite writes a new table in the order of its key far faster than
// it rewrites rows in place. The new file goes without a journal on the
// disk and without a sync: until Commit nobody reads it, and a failure or a
// crash leaves it to be thrown away (by the next run, as a dead run's).
//
// At Commit it lands in one step either way. Into a file without rows that
// nobody else has open it takes the file's place, as Empty puts an empty
// file there: whoever opens the name meets the empty file or the merged
// one, each whole. Otherwise its pages are copied into the file in one
// transaction of its own, so that readers go on reading it as they do
// while any merge writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/file_system.h"
#include "records/file_permissions.h"
#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {

// The connection, opened again first where a new file took the place of the
// file opened; the reason why there is none where that fails.
Status SqliteBackend::Usable() {
  if (db_ != nullptr) return Status::Ok();
  if (!reopen_) return lost_;
  reopen_ = false;
  Status status = OpenConnection(name_, access_);
  if (status.ok() && !HasOpen(name_, placed_)) {
    Close();
    status = Status::Error(std::string(errors::kReplaced));
  }
  if (!status.ok()) lost_ = status;
  return status;
}

bool SqliteBackend::HoldsNoRow() {
  sqlite3_stmt* probe = nullptr;
  const std::string sql = "SELECT 1 FROM " + Quoted(layout_.name) + " LIMIT 1";
  const bool none =
      sqlite3_prepare_v2(db_, sql.c_str(), -1, &probe, nullptr) == SQLITE_OK && sqlite3_step(probe) == SQLITE_DONE;
  sqlite3_finalize(probe);
  return none;
}

// A pragma's whole number on db_, 0 when it cannot be read.
int SqliteBackend::Pragma(const char* name) {
  sqlite3_stmt* stmt = nullptr;
  int value = 0;
  if (sqlite3_prepare_v2(db_, ("PRAGMA " + std::string(name)).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return value;
}

// Only a merge inside a transaction of Begin's, into the comparison file in
// the store's own text encoding (so that the new file is the old one's in
// everything but its rows), is written so.
SqliteBackend::Rewrite SqliteBackend::RewriteFor(bool in_stored_order, std::int64_t rows_hint) {
  if (!writable_ || !layout_.created_when_absent || !layout_.stored_order_unique || !utf8_) return Rewrite::kNone;
  if (sqlite3_get_autocommit(db_) != 0) return Rewrite::kNone;
  if (HoldsNoRow()) return Rewrite::kPutInPlace;
  return in_stored_order && WorthRewriting(rows_hint) ? Rewrite::kCopiedIn : Rewrite::kNone;
}

// Writing every row anew pays against rewriting rows in place when the
// merge brings at least one row for every two the file holds. A file of
// more pages than twice the rows hinted holds more rows than that too, and
// is not counted.
bool SqliteBackend::WorthRewriting(std::int64_t rows_hint) {
  if (rows_hint <= 0 || 2 * rows_hint < PageCount()) return false;
  std::int64_t rows = 0;
  return Count(rows).ok() && 2 * rows_hint >= rows;
}

// Whether a new file with that descriptor can take the opened file's place
// as the same file to everyone, made so when it can.
bool SqliteBackend::MadeAlike(int descriptor) {
  const std::optional<FileLooks> opened = LooksOf(name_);
  return opened && opened->identity == FileIdentity{device_, inode_} && !TakeLooks(descriptor, *opened);
}

// From here to Commit or Rollback db_ is the new file's connection; the
// opened file keeps its transaction, so that no other program writes it
// meanwhile.
Status SqliteBackend::StartRewrite(Rewrite how) {
  const int page_size = Pragma("page_size");
  const int user_version = Pragma("user_version");
  auto file = std::make_unique<TemporaryFile>();
  if (Status made = CreateTemporary(DirectoryOf(name_), *file); !made.ok()) return made;
  // A file that the new one cannot stand for takes its rows instead.
  if (how == Rewrite::kPutInPlace && !MadeAlike(file->descriptor())) how = Rewrite::kCopiedIn;
  const bool stored_rows = how == Rewrite::kCopiedIn && !HoldsNoRow();
  FinalizeStatements();
  opened_db_ = db_;
  db_ = nullptr;
  Status status = ConnectNewFile(*file, page_size, user_version);
  if (status.ok()) {
    new_file_ = std::move(file);
    rewrite_ = how;
    stored_rows_pending_ = stored_rows;
  } else {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = opened_db_;
    opened_db_ = nullptr;
  }
  StatementsAnew();
  return status;
}

Status SqliteBackend::ConnectNewFile(const TemporaryFile& file, int page_size, int user_version) {
  // URIs for the input files that a merge attaches (merge_by_statement.cpp);
  // the file's own name is a path, which never starts as one.
  Status status =
      Connect(file.name(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_URI);
  // SQLite opens it by its name: it must be the very file made there.
  if (status.ok() && !HasOpen(file.name(), file.identity()))
    status = Status::Error(std::string(errors::kTemporaryReplaced));
  // The journal in memory still undoes a statement that fails halfway.
  if (status.ok()) status = Exec("PRAGMA journal_mode = MEMORY");
  if (status.ok()) status = Exec("PRAGMA synchronous = OFF");
  // The page size of the opened file, which a copy of the pages needs.
  if (status.ok() && page_size > 0) status = Exec("PRAGMA page_size = " + std::to_string(page_size));
  if (status.ok()) status = CreateSchemaIfEmpty();
  if (status.ok()) status = Exec("PRAGMA user_version = " + std::to_string(user_version));
  if (status.ok()) status = Exec("BEGIN IMMEDIATE");
  return status;
}

// The opened file's rows in the order of its stored key, read in its
// transaction.
sqlite3_stmt* SqliteBackend::PrepareStoredRows(Status& status) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT " + AllColumns(layout_) + " FROM " + Quoted(layout_.name) + " ORDER BY " +
                          ColumnList(layout_, codec_.stored_key_fields());
  if (const int rc = sqlite3_prepare_v2(opened_db_, sql.c_str(), -1, &stmt, nullptr); rc != SQLITE_OK)
    status = Failure(rc, opened_db_);
  return stmt;
}

// The new file thrown away, and db_ the opened file's connection again, in
// its transaction.
void SqliteBackend::DropRewrite() {
  if (rewrite_ == Rewrite::kNone) return;
  FinalizeStatements();
  sqlite3_close_v2(db_);
  db_ = opened_db_;
  opened_db_ = nullptr;
  new_file_.reset();
  rewrite_ = Rewrite::kNone;
  stored_rows_pending_ = false;
  StatementsAnew();
}

// The new file lands at Commit. Into a file without rows it takes that
// file's place where nobody else has it open: made whole on the disk and
// renamed over it as Empty puts an empty one there, with that file locked
// against every reader, still the file that was opened, still without a
// row. Otherwise its pages are copied into the file opened.
Status SqliteBackend::LandNewFile() {
  Status status = Exec("COMMIT");
  sqlite3* written = db_;
  FinalizeStatements();
  db_ = opened_db_;
  opened_db_ = nullptr;
  const Rewrite how = rewrite_;
  const std::unique_ptr<TemporaryFile> file = std::move(new_file_);
  rewrite_ = Rewrite::kNone;
  bool placed = false;
  if (status.ok() && how == Rewrite::kPutInPlace) {
    if (const int error = platform::files::Files().Sync(file->descriptor()); error != 0)
      status = errors::ErrnoFailure(error);
    if (status.ok()) status = PutInPlace(*file, placed);
    if (status.ok() && !placed) status = ReopenEmpty();
  }
  if (status.ok() && !placed) status = CopyIn(written);
  sqlite3_close_v2(written);
  StatementsAnew();
  return status;
}

// Renames the new file over the opened one, unless someone has that one
// open (for more than an instant): then not `placed`, and no connection is
// left. The name is opened again by the next operation, if any comes: a
// failure then is that one's, and Commit says only whether the rows landed.
Status SqliteBackend::PutInPlace(TemporaryFile& file, bool& placed) {
  constexpr int kInstantMs = 100;
  placed = false;
  Exec("ROLLBACK").Ignore();  // the opened file's transaction, whose rows the new file holds
  const std::string name = name_;
  const FileIdentity opened{device_, inode_};
  Close();
  if (!LockAgainstEveryone(name, kInstantMs).ok()) return Status::Ok();
  Status status;
  if (PlainFileAt(name) != opened) status = Status::Error(std::string(errors::kReplaced));
  if (status.ok() && !HoldsNoRow()) status = Status::Error(std::string(errors::kWrittenMeanwhile));
  if (status.ok()) status = RemoveCompanions(name);
  // The old file's journal, which SQLite unlinked without syncing the
  // directory, is gone on the disk before the new file takes the name: a
  // power cut must not leave the two side by side (as Empty).
  if (status.ok()) status = errors::SyncNamesOf(DirectoryOf(name));
  if (status.ok()) {
    if (const Placement done = file.PutInPlace(name, /*replace=*/true); !done.done()) status = NotPlaced(done);
  }
  Close();  // ends the lock's transaction, which wrote nothing
  if (status.ok()) status = errors::SyncNamesOf(DirectoryOf(name));
  placed = status.ok();
  name_ = name;
  placed_ = placed ? std::optional(file.identity()) : std::nullopt;
  reopen_ = true;
  return status;
}

// The file opened, opened again where others kept it from being replaced,
// in a transaction that finds it as it was: the same file, without a row.
Status SqliteBackend::ReopenEmpty() {
  const FileIdentity opened{device_, inode_};
  reopen_ = false;
  Status status = OpenConnection(name_, access_);
  if (status.ok() && !HasOpen(name_, opened)) status = Status::Error(std::string(errors::kReplaced));
  if (status.ok()) status = Exec("BEGIN IMMEDIATE");
  if (status.ok() && !HoldsNoRow()) status = Status::Error(std::string(errors::kWrittenMeanwhile));
  if (!status.ok()) {
    Close();
    lost_ = status;
  }
  return status;
}

// The new file's pages copied into the opened file, in one transaction of
// the opened file's that SQLite's backup takes, right after the one of
// db_'s that kept other writers away ends. Whatever another program
// committed in the instant between is not written over: the data version
// that the opened file's pager keeps tells it.
Status SqliteBackend::CopyIn(sqlite3* written) {
  unsigned before = 0, after = 0;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &before);
  Exec("ROLLBACK").Ignore();  // whose rows, if it wrote any, the new file holds
  sqlite3_backup* copy = sqlite3_backup_init(db_, "main", written, "main");
  if (copy == nullptr) return Failure(sqlite3_extended_errcode(db_));
  int rc = sqlite3_backup_step(copy, 0);  // takes the lock, copies nothing
  if (rc == SQLITE_OK) {
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &after);
    if (after == before) rc = sqlite3_backup_step(copy, -1);
  }
  const int finished = sqlite3_backup_finish(copy);
  if (rc == SQLITE_OK && after != before) return Status::Error(std::string(errors::kWrittenMeanwhile));
  if (rc != SQLITE_DONE) return Failure(rc);
  return finished == SQLITE_OK ? Status::Ok() : Failure(finished);
}

}  // namespace records::sqlite
