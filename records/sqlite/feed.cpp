// A whole file's rows merged into a record file on SQLite by one statement
// that pulls them from a virtual table over the feed (ampgen_rows), as the
// statement runs.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "records/rows_ahead.h"
#include "records/sql_columns.h"
#include "records/sqlite/backend_class.h"
#include "records/sqlite/merged_rows.h"

namespace records::sqlite {

namespace {

// The rows of a RowFeed as a table: "ampgen_rows", with one column per
// field, which only the statement of UpsertAll reads, once, in the feed's
// order. It exists in no file; each connection knows it by its module.
struct FeedTable {
  sqlite3_vtab base{};
  SqliteBackend* backend = nullptr;
};
struct FeedCursor {
  sqlite3_vtab_cursor base{};
  bool at_end = true;
  sqlite3_int64 rowid = 0;
  const ColumnValue* row = nullptr;  // the feed's row in hand, asked for once per row
  std::string order;                 // its key, for the hidden column "ampgen_order"
};

// The hidden column that orders the rows by their stored key as the table
// does, in bytes that compare with memcmp: each component's text padded
// with blanks to the most bytes its field's characters take. (Blanks sort
// below every character a record's text may hold, so padding orders as
// the table's RTRIM collation does.) Rows of one key get the same bytes. A
// number in the key adds nothing: its rows still land right, only in a
// less helpful order.
void MakeOrderKey(const RecordCodec& codec, const ColumnValue* row, std::string& order) {
  order.clear();
  for (const std::size_t i : codec.stored_key_fields()) {
    const std::string_view text = row[i].text.substr(0, 2 * codec.field(i).spec->size);
    order.append(text);
    order.append(2 * codec.field(i).spec->size - text.size(), ' ');
  }
}

}  // namespace

Status SqliteBackend::UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order,
                                std::int64_t rows_hint, long long& added, long long& updated) {
  if (Status usable = Usable(); !usable.ok()) return usable;
  if (rewrite_ == Rewrite::kNone) {
    const Rewrite how = RewriteFor(in_stored_order, rows_hint);
    if (Status started = how == Rewrite::kNone ? Status::Ok() : StartRewrite(how); !started.ok()) return started;
  }
  // The merge that starts a rewrite of a file with rows writes them too,
  // with its own among them, read ahead on a thread of their own.
  Status status;
  sqlite3_stmt* stored = stored_rows_pending_ ? PrepareStoredRows(status) : nullptr;
  if (!status.ok()) return status;
  std::optional<StatementRows> stored_rows;
  std::optional<RowsAhead> stored_ahead;
  std::optional<MergedRows> merged;
  if (stored != nullptr) {
    stored_rows.emplace(codec_, stored);
    stored_ahead.emplace(*stored_rows, codec_.field_count());
    merged.emplace(codec_, *stored_ahead, feed, replaced);
  }
  upserts_updated_ = 0;
  status = UpsertRows(merged ? *merged : feed, replaced, in_stored_order);
  if (merged) {
    stored_ahead.reset();  // its thread is over
    if (stored_rows->failure() != SQLITE_OK && status.ok()) status = Failure(stored_rows->failure(), opened_db_);
    sqlite3_finalize(stored);
    updated = merged->met() + upserts_updated_;
    added = merged->taken() - updated;
  } else {
    updated = upserts_updated_;
    added = feed_rows_ - updated;
  }
  // A failure leaves the file as it was before the statement, as SQLite
  // leaves it: the new file goes where its rows are not all in yet.
  if (!status.ok() && stored_rows_pending_) DropRewrite();
  stored_rows_pending_ = false;
  return status;
}

// One statement that writes every row of `rows` as they come.
Status SqliteBackend::UpsertRows(RowFeed& rows, std::span<const std::size_t> replaced, bool in_stored_order) {
  Status status;
  if (!feed_module_registered_) {
    if (int rc = RegisterFeedModule(); rc != SQLITE_OK) return Failure(rc);
    feed_module_registered_ = true;
  }
  // Rows in another order go into a new file sorted by the key first, their
  // own order kept among equal keys (the feed's row number): SQLite sorts
  // them by the bytes of the hidden key in far less time than it takes to
  // put them in among rows at random places of the table.
  const bool sorted = !in_stored_order && rewrite_ != Rewrite::kNone;
  if (upsert_all_ == nullptr || upsert_all_sorted_ != sorted ||
      upsert_all_replaced_ != std::vector<std::size_t>(replaced.begin(), replaced.end())) {
    sqlite3_finalize(upsert_all_);
    upsert_all_ = nullptr;
    if (Status marker = RegisterUpdateMarker(); !marker.ok()) return marker;
    const std::string key = ColumnList(layout_, codec_.stored_key_fields());
    // "WHERE true" keeps the parser from reading ON CONFLICT as a join's ON.
    upsert_all_ =
        Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + AllColumns(layout_) + ") SELECT " + AllColumns(layout_) +
                    " FROM ampgen_rows WHERE true" + (sorted ? " ORDER BY ampgen_order, rowid" : "") +
                    " ON CONFLICT (" + key + ") DO UPDATE SET " + UpdateAssignments(replaced),
                status);
    if (!status.ok()) return status;
    upsert_all_replaced_.assign(replaced.begin(), replaced.end());
    upsert_all_sorted_ = sorted;
  }
  // Rows in the stored key's order meet the pages one after the other; in
  // any other order a whole file's worth of pages is worth keeping at hand.
  if (!in_stored_order) Exec("PRAGMA cache_size = -65536").Ignore();
  // The table's CHECKs cannot fail for these rows: every value comes out of
  // a record buffer through the codec, and a fixed-width field holds no
  // longer text and no larger number than its column admits; a stored row
  // that a rewrite copies is as its file holds it. Evaluating them is a
  // fifth of the statement's work, so this statement alone goes without
  // them; NOT NULL and the column types still hold, and every other writer,
  // this store's other operations included, keeps them. (The pragma expires
  // the connection's statements, which SQLite then prepares again.)
  Exec("PRAGMA ignore_check_constraints = ON").Ignore();
  feed_ = &rows;
  feed_rows_ = 0;
  const int rc = sqlite3_step(upsert_all_);
  if (rc != SQLITE_DONE) status = Failure(rc);
  sqlite3_reset(upsert_all_);
  feed_ = nullptr;
  Exec("PRAGMA ignore_check_constraints = OFF").Ignore();
  if (!in_stored_order) Exec("PRAGMA cache_size = " + std::to_string(kDefaultCacheSize)).Ignore();
  return status;
}

// The callbacks of the module of "ampgen_rows", which reach the backend
// whose connection made the table.
struct SqliteBackend::FeedModule {
  static sqlite3_module Made() {
    sqlite3_module m{};
    m.iVersion = 1;
    // Only xConnect: an eponymous table, there without CREATE VIRTUAL TABLE.
    m.xConnect = Connect;
    m.xBestIndex = BestIndex;
    m.xDisconnect = Disconnect;
    m.xOpen = Open;
    m.xClose = CloseCursor;
    m.xFilter = Filter;
    m.xNext = Next;
    m.xEof = Eof;
    m.xColumn = Column;
    m.xRowid = Rowid;
    return m;
  }

  static int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    auto* backend = static_cast<SqliteBackend*>(aux);
    const std::string schema = "CREATE TABLE x(" + AllColumns(backend->layout_) + ", ampgen_order HIDDEN)";
    if (int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK) return rc;
    // Read by this store's own statement only, never from a file's schema.
    if (int rc = sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY); rc != SQLITE_OK) return rc;
    auto* table = new FeedTable;
    table->backend = backend;
    *out = &table->base;
    return SQLITE_OK;
  }
  static int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1e6;
    info->estimatedRows = 1000000;
    return SQLITE_OK;
  }
  static int Disconnect(sqlite3_vtab* table) {
    delete reinterpret_cast<FeedTable*>(table);
    return SQLITE_OK;
  }
  static int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    *out = &(new FeedCursor)->base;
    return SQLITE_OK;
  }
  static int CloseCursor(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<FeedCursor*>(cursor);
    return SQLITE_OK;
  }
  // The feed's next row in the cursor, or its end.
  static void Advance(sqlite3_vtab_cursor* c) {
    auto* cursor = reinterpret_cast<FeedCursor*>(c);
    auto* backend = reinterpret_cast<FeedTable*>(c->pVtab)->backend;
    cursor->at_end = backend->feed_ == nullptr || !backend->feed_->Next();
    if (cursor->at_end) return;
    ++backend->feed_rows_;
    cursor->row = backend->feed_->row().data();
  }
  static int Filter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) {
    Advance(c);
    return SQLITE_OK;
  }
  static int Next(sqlite3_vtab_cursor* c) {
    Advance(c);
    ++reinterpret_cast<FeedCursor*>(c)->rowid;
    return SQLITE_OK;
  }
  static int Eof(sqlite3_vtab_cursor* c) { return reinterpret_cast<FeedCursor*>(c)->at_end ? 1 : 0; }
  static int Column(sqlite3_vtab_cursor* c, sqlite3_context* context, int column) {
    auto* cursor = reinterpret_cast<FeedCursor*>(c);
    const RecordCodec& codec = reinterpret_cast<FeedTable*>(c->pVtab)->backend->codec_;
    if (static_cast<std::size_t>(column) == codec.field_count()) {
      // Kept until the next row, by when the statement has taken it.
      MakeOrderKey(codec, cursor->row, cursor->order);
      sqlite3_result_blob(context, cursor->order.data(), static_cast<int>(cursor->order.size()), SQLITE_STATIC);
      return SQLITE_OK;
    }
    const ColumnValue& v = cursor->row[column];
    switch (v.type) {
      // The text stays where it is until the next row, by which time the
      // statement has written this one.
      case ColumnValue::Type::kText:
        sqlite3_result_text(context, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
        break;
      case ColumnValue::Type::kInteger:
        sqlite3_result_int64(context, v.integer);
        break;
      case ColumnValue::Type::kReal:
        sqlite3_result_double(context, v.real);
        break;
    }
    return SQLITE_OK;
  }
  static int Rowid(sqlite3_vtab_cursor* c, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<FeedCursor*>(c)->rowid;
    return SQLITE_OK;
  }
};

int SqliteBackend::RegisterFeedModule() {
  static const sqlite3_module kModule = FeedModule::Made();
  return sqlite3_create_module_v2(db_, "ampgen_rows", &kModule, this, nullptr);
}

}  // namespace records::sqlite
