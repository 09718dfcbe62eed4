// Every row of a record file checked without making records of them, on
// threads and connections of their own: the check of a merge that takes
// rows as they stand, and the check that the comparison file reads back
// before a merge keeps its rows.
#include <algorithm>

#include "records/sqlite/backend_class.h"
#include "records/store_errors.h"

namespace records::sqlite {
namespace {

// Tells, by being called with a row's columns, whether the row passes the
// check (CountRowsThatPass).
void CheckRow(sqlite3_context* context, int, sqlite3_value** values) {
  static_cast<SqliteBackend*>(sqlite3_user_data(context))->NoteRow(values);
  sqlite3_result_null(context);
}

}  // namespace

RowsChecked::RowsChecked(const SqliteBackend& file, RowCheck check, std::span<const std::size_t> fields,
                         std::size_t threads)
    : parts_(std::max<std::size_t>(1, std::min(threads, fields.size()))) {
  for (std::size_t i = 0; i < parts_.size(); ++i)
    parts_[i].fields.assign(fields.begin() + static_cast<std::ptrdiff_t>(fields.size() * i / parts_.size()),
                            fields.begin() + static_cast<std::ptrdiff_t>(fields.size() * (i + 1) / parts_.size()));
  for (Part& part : parts_) {
    threads_.emplace_back([&file, check, &part] {
      SqliteBackend checking(file.layout_, file.codec_);
      part.status = checking.CountRowsThatPass(file.name_, {file.device_, file.inode_}, check, part.fields, part.count,
                                               part.passed);
    });
  }
}

RowsChecked::~RowsChecked() {
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

bool RowsChecked::Passed(std::int64_t rows, Status& why) {
  bool passed = true;
  why = Status::Ok();
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (threads_[i].joinable()) threads_[i].join();
    passed = passed && parts_[i].passed && parts_[i].count == rows;
    if (why.ok()) why = parts_[i].status;
  }
  return passed;
}

void SqliteBackend::NoteRow(sqlite3_value** values) {
  for (std::size_t k = 0; k < checked_.size() && rows_passed_; ++k) {
    const std::size_t i = checked_[k];
    ColumnValue& v = columns_[i];
    TakeValue(i, values[k], v);
    rows_passed_ = check_ == RowCheck::kDecodes ? codec_.FieldDecodes(i, v) : codec_.FieldRoundTrips(i, v);
  }
}

// On a connection of its own to the file of that name, which must be the
// file `identity`: how many rows it holds, and whether the fields `checked`
// of every one of them pass the check, read up to the first that does not.
Status SqliteBackend::CountRowsThatPass(const std::string& name, FileIdentity identity, RowCheck check,
                                        std::span<const std::size_t> checked, std::int64_t& count, bool& all) {
  count = 0;
  all = false;
  check_ = check;
  checked_.assign(checked.begin(), checked.end());
  utf8_ = true;  // the checked file's is, as each check asks
  std::string fields = ColumnList(layout_, checked);
  // A count alone still reads the table, not the smallest index.
  if (fields.empty()) fields = Quoted(layout_.fields.front().name);
  Status status = Connect(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  // A check that would have to wait is left to the caller's own reading.
  if (status.ok()) sqlite3_busy_timeout(db_, 0);
  if (status.ok() && !HasOpen(name, identity)) status = Status::Error(std::string(errors::kReplaced));
  if (status.ok()) status = Exec("BEGIN");
  if (status.ok()) {
    const int rc = sqlite3_create_function_v2(db_, "ampgen_check", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, CheckRow,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) status = Failure(rc);
  }
  sqlite3_stmt* stmt =
      status.ok() ? Prepare("SELECT ampgen_check(" + fields + ") FROM " + Quoted(layout_.name), status) : nullptr;
  int rc = SQLITE_ROW;
  rows_passed_ = true;
  while (status.ok() && rows_passed_ && (rc = sqlite3_step(stmt)) == SQLITE_ROW) ++count;
  if (status.ok() && rc != SQLITE_DONE && rows_passed_) status = Failure(rc);
  all = status.ok() && rows_passed_ && rc == SQLITE_DONE;
  sqlite3_finalize(stmt);
  Close();
  return status;
}

// Known only for a file in UTF-8 between transactions of this connection's:
// the checking connections read what it would. Whatever fails is left to
// the store's own reading, which says why.
Status SqliteBackend::EveryRowReads(bool& all) {
  all = false;
  if (db_ == nullptr || rewrite_ != Rewrite::kNone || !utf8_ || sqlite3_get_autocommit(db_) == 0) return Status::Ok();
  std::int64_t rows = 0;
  std::vector<std::size_t> fields(layout_.fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = i;
  Status why;
  all = Count(rows).ok() && RowsChecked(*this, RowCheck::kDecodes, fields, 2).Passed(rows, why);
  // A check that could not be made is no failure of the file's: the reading
  // that follows waits for a lock the check would not wait for, and says in
  // its own words what it cannot read.
  if (!why.ok()) all = false;
  return Status::Ok();
}

}  // namespace records::sqlite
