// A whole input file merged into a new comparison file by one statement of
// SQLite's, the input attached to the new file's connection: each row goes
// from one table to the other as SQLite holds it, read once, written once,
// on this thread. Another thread checks every row of the input meanwhile,
// and the rows are kept only when each would come back from the record
// buffer as it stands.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_system.h"
#include "records/sqlite/backend_class.h"
#include "records/temporary_files.h"

namespace records::sqlite {
namespace {

constexpr std::string_view kSourceSchema = "ampgen_source";

// A file's path as the path of a URI: every byte but the plain ones
// percent-encoded, so that none is read as the start of a query.
std::string UriPath(std::string_view path) {
  std::string uri;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      uri += hex;
    }
  }
  return uri;
}

}  // namespace

// Counts the row that the statement takes, and runs the caller's step for it.
void SqliteBackend::TakeCopiedRow(sqlite3_context* context, int, sqlite3_value**) {
  auto* backend = static_cast<SqliteBackend*>(sqlite3_user_data(context));
  ++backend->rows_copied_;
  if (backend->each_copied_ != nullptr) (*backend->each_copied_)();
  sqlite3_result_int(context, 1);
}

// The source attached, read only, as the very file that its own connection
// holds in its transaction: found at the name it was opened by, the same
// file. Its schema was checked there, and nobody can commit to it while
// that transaction lasts; SQLite runs nothing from it here either, as on
// every connection of this store's.
bool SqliteBackend::AttachSource(const SqliteBackend& source) {
  const char* path = sqlite3_db_filename(source.db_, "main");
  if (path == nullptr || *path == '\0') return false;
  Status status;
  sqlite3_stmt* attach = Prepare("ATTACH ?1 AS " + std::string(kSourceSchema), status);
  if (!status.ok()) return false;
  const std::string uri = "file:" + UriPath(path) + "?mode=ro";
  sqlite3_bind_text(attach, 1, uri.c_str(), static_cast<int>(uri.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(attach);
  sqlite3_finalize(attach);
  if (rc != SQLITE_DONE) return false;
  const char* attached = sqlite3_db_filename(db_, std::string(kSourceSchema).c_str());
  platform::files::FileStatus st;
  const FileIdentity held{source.device_, source.inode_};
  const bool same = attached != nullptr && platform::files::Files().Status(attached, true, st) == 0 &&
                    FileIdentity{st.device, st.inode} == held && PlainFileAt(source.name_) == held;
  if (!same) Exec("DETACH " + std::string(kSourceSchema)).Ignore();
  return same;
}

// INSERT ... SELECT of one row per record of the source, in the order of its
// stored key, as SourceRows makes them: the source's fields where `columns`
// take them, and the cleared record's values, `cleared`, elsewhere.
sqlite3_stmt* SqliteBackend::PrepareCopy(const SqliteBackend& source, std::span<const FieldFrom> columns,
                                         std::span<const std::size_t> replaced, std::span<const ColumnValue> cleared,
                                         Status& status) {
  std::string values;
  for (std::size_t i = 0; i < codec_.field_count(); ++i) {
    const auto from = std::find_if(columns.begin(), columns.end(), [i](const FieldFrom& c) { return c.field == i; });
    values += (i == 0 ? "" : ", ") +
              (from == columns.end() ? "?" + std::to_string(i + 1) : Quoted(source.layout_.fields[from->from].name));
  }
  std::string order = ColumnList(source.layout_, source.codec_.stored_key_fields());
  if (source.has_seq_) order += ", " + std::string(kSeqColumn);
  sqlite3_stmt* stmt =
      Prepare("INSERT INTO main." + Quoted(layout_.name) + " (" + AllColumns(layout_) + ") SELECT " + values +
                  " FROM " + std::string(kSourceSchema) + "." + Quoted(source.layout_.name) +
                  " WHERE ampgen_copied() ORDER BY " + order + " ON CONFLICT (" +
                  ColumnList(layout_, codec_.stored_key_fields()) + ") DO UPDATE SET " + UpdateAssignments(replaced),
              status);
  for (std::size_t i = 0; status.ok() && i < codec_.field_count(); ++i)
    if (std::none_of(columns.begin(), columns.end(), [i](const FieldFrom& c) { return c.field == i; }))
      Bind(stmt, static_cast<int>(i) + 1, cleared[i]);
  return stmt;
}

// Into the new file of a rewrite that holds every row so far. SQLite
// detaches a file only between transactions: the new file's rows so far
// are committed first (without a sync, as all its writes are), the rows of
// this source go in a transaction of their own, and the new file's own
// transaction begins again after. Rows not taken, for a check that did not
// pass or a statement that failed, are rolled back, and the reading record
// by record says why.
Status SqliteBackend::CopyStatementRows(SqliteBackend& source, std::span<const FieldFrom> columns,
                                        std::span<const std::size_t> replaced, std::int64_t expected,
                                        const std::function<void()>& each_record, long long& added, long long& updated,
                                        bool& taken) {
  taken = false;
  if (Status committed = Exec("COMMIT"); !committed.ok()) return committed;
  const bool attached = AttachSource(source);
  // Deferred: the source, read only, takes no write lock.
  Status status = attached ? Exec("BEGIN") : Status::Ok();
  if (attached && status.ok()) {
    int rc = sqlite3_create_function_v2(db_, "ampgen_copied", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, TakeCopiedRow,
                                        nullptr, nullptr, nullptr);
    if (Status marker = RegisterUpdateMarker(); rc == SQLITE_OK && !marker.ok()) rc = SQLITE_ERROR;
    // As in UpsertRows: no row taken breaks the table's CHECKs. The checks
    // below pass only for values that a record buffer holds, and a field
    // holds no value its column's rules refuse.
    Exec("PRAGMA ignore_check_constraints = ON").Ignore();
    std::vector<std::byte> record(layout_.record_size);
    std::vector<ColumnValue> cleared(codec_.field_count());
    TextScratch scratch = codec_.MakeScratch();
    codec_.ClearPlain(record);
    Status prepared;
    sqlite3_stmt* stmt = rc == SQLITE_OK && codec_.Encode(record, cleared, scratch).ok()
                             ? PrepareCopy(source, columns, replaced, cleared, prepared)
                             : nullptr;
    if (stmt != nullptr && prepared.ok()) {
      RowsChecked checked(source, RowCheck::kRoundTrips, source.FieldsToCheckForCopy(columns), 1);
      each_copied_ = &each_record;
      rows_copied_ = 0;
      upserts_updated_ = 0;
      // The new file waits for nobody, and the source's lock is this process's.
      sqlite3_busy_timeout(db_, 0);
      rc = sqlite3_step(stmt);
      sqlite3_busy_timeout(db_, BusyTimeout());
      each_copied_ = nullptr;
      // Rows that could not be checked are not taken as they stand (merge_from.cpp).
      Status unchecked;
      taken = checked.Passed(expected, unchecked) && unchecked.ok() && rc == SQLITE_DONE && rows_copied_ == expected;
    }
    sqlite3_finalize(stmt);
    Exec("PRAGMA ignore_check_constraints = OFF").Ignore();
    // A failure may have ended the transaction already.
    if (sqlite3_get_autocommit(db_) == 0) status = Exec(taken ? "COMMIT" : "ROLLBACK");
    else taken = false;
  }
  if (attached) {
    if (Status detached = Exec("DETACH " + std::string(kSourceSchema)); status.ok()) status = detached;
  }
  if (Status begun = Exec("BEGIN IMMEDIATE"); status.ok()) status = begun;
  if (!status.ok()) taken = false;
  updated = taken ? upserts_updated_ : 0;
  added = taken ? rows_copied_ - updated : 0;
  return status;
}

}  // namespace records::sqlite
