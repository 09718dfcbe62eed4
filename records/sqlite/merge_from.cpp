// A whole input file merged into the comparison file with its rows going
// from one file's table to the other's as SQLite holds them, never through
// a record buffer: each row is taken only where the reading record by
// record would read it and then write exactly those values. Any other file
// is left to that reading, with nothing written.
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "records/rows_ahead.h"
#include "records/sqlite/backend_class.h"

namespace records::sqlite {
namespace {

// The rows that a merge of the whole of a source file makes, one for each
// of its records in the order of its stored key: the source's fields where
// `columns` take them, and as the cleared record has them elsewhere. The
// statement gives those fields of the source, in the order of `columns`.
class SourceRows final : public RowFeed {
 public:
  SourceRows(const RecordCodec& source, const RecordCodec& target, sqlite3_stmt* stmt,
             std::span<const FieldFrom> columns)
      : stmt_(stmt), columns_(columns), row_(target.field_count()), scratch_(target.MakeScratch()) {
    std::vector<std::byte> cleared(target.layout().record_size);
    target.ClearPlain(cleared);
    whole_ = target.Encode(cleared, row_, scratch_).ok();
    for (const FieldFrom& c : columns) {
      const FieldSpec& f = *source.field(c.from).spec;
      limits_.push_back(2 * f.size);  // ISO-8859-1 characters take two bytes of UTF-8 at most
      kinds_.push_back(f.kind == FieldKind::kText                     ? ColumnValue::Type::kText
                       : f.kind == FieldKind::kPacked && f.places > 0 ? ColumnValue::Type::kReal
                                                                      : ColumnValue::Type::kInteger);
    }
  }

  bool Next() override {
    if (!whole_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW) {
      whole_ = rc == SQLITE_DONE;
      return false;
    }
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      ColumnValue& v = row_[columns_[k].field];
      const int column = static_cast<int>(k);
      v.type = kinds_[k];
      if (v.type == ColumnValue::Type::kText) {
        const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        v.text = std::string_view(text == nullptr ? "" : text,
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
        // Longer than any text of its field: the check refuses it, and it
        // goes no further meanwhile.
        if (v.text.size() > limits_[k]) {
          whole_ = false;
          return false;
        }
      } else if (v.type == ColumnValue::Type::kReal) {
        v.real = sqlite3_column_double(stmt_, column);
      } else {
        v.integer = sqlite3_column_int64(stmt_, column);
      }
    }
    ++count_;
    return true;
  }
  std::span<const ColumnValue> row() const override { return row_; }

  // Whether every record was read, and how many there were.
  bool whole() const { return whole_; }
  long long count() const { return count_; }

 private:
  sqlite3_stmt* const stmt_;
  const std::span<const FieldFrom> columns_;
  std::vector<ColumnValue::Type> kinds_;  // of each column of the statement
  std::vector<std::size_t> limits_;       // the longest text a column can hold
  std::vector<ColumnValue> row_;
  TextScratch scratch_;  // the cleared record's texts
  bool whole_ = true;
  long long count_ = 0;
};

// A feed's rows, with `each` run as each of them is taken, on the thread
// that takes it.
class EachRow final : public RowFeed {
 public:
  EachRow(RowFeed& feed, const std::function<void()>& each) : feed_(feed), each_(each) {}
  bool Next() override {
    if (!feed_.Next()) return false;
    each_();
    return true;
  }
  std::span<const ColumnValue> row() const override { return feed_.row(); }

 private:
  RowFeed& feed_;
  const std::function<void()>& each_;
};

}  // namespace

// A source read in its own transaction, as every reading connection is,
// in UTF-8, as its rows are taken, and in a plain journal: while that
// transaction lasts, nobody can commit to it, and a second connection reads
// the same rows. A merge inside this file's transaction.
bool SqliteBackend::MayMergeFrom(const SqliteBackend& source) const {
  if (&source == this || source.db_ == nullptr || source.writable_ || !source.utf8_ || source.scan_ != nullptr ||
      db_ == nullptr || !writable_ || sqlite3_get_autocommit(db_) != 0)
    return false;
  sqlite3_stmt* stmt = nullptr;
  bool plain_journal = false;
  if (sqlite3_prepare_v2(source.db_, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    plain_journal = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) != "wal";
  sqlite3_finalize(stmt);
  return plain_journal;
}

// The fields a merge from table to table checks in every row of its
// source: the ones it copies, whatever their rules, and every other one
// whose column's rules leave it to the row.
std::vector<std::size_t> SqliteBackend::FieldsToCheckForCopy(std::span<const FieldFrom> columns) const {
  std::vector<std::size_t> fields;
  for (std::size_t i = 0; i < codec_.field_count(); ++i) {
    const bool copied = std::any_of(columns.begin(), columns.end(), [i](const FieldFrom& c) { return c.from == i; });
    if (copied || !RulesKeepRoundTrip(codec_.field(i))) fields.push_back(i);
  }
  return fields;
}

// The rows go from the source's table into this one's. Into a new file
// that holds every row so far, one statement of SQLite's takes them
// (CopyStatementRows); otherwise they are read ahead by one thread and
// written by this one. Meanwhile another thread reads every record of the
// source on a connection of its own and tells whether each would come back
// from the record buffer as it stands; only then, and with the count the
// caller read, are they taken.
Status SqliteBackend::UpsertFrom(StoreBackend& other, std::span<const FieldFrom> columns,
                                 std::span<const std::size_t> replaced, std::int64_t expected,
                                 std::span<std::byte> last, const std::function<void()>& each_record, long long& added,
                                 long long& updated, bool& done) {
  done = false;
  auto* source = dynamic_cast<SqliteBackend*>(&other);
  if (source == nullptr || expected <= 0 || !MayMergeFrom(*source)) return Status::Ok();
  const Rewrite how = rewrite_ == Rewrite::kNone ? RewriteFor(/*in_stored_order=*/true, expected) : Rewrite::kNone;
  const bool started = how != Rewrite::kNone;
  if (started) {
    if (Status s = StartRewrite(how); !s.ok()) return s;
  }
  long long merged_added = 0, merged_updated = 0;
  bool taken = false;
  const Status status =
      rewrite_ != Rewrite::kNone && !stored_rows_pending_
          ? CopyStatementRows(*source, columns, replaced, expected, each_record, merged_added, merged_updated, taken)
          : UpsertRowsFrom(*source, columns, replaced, expected, each_record, started, merged_added, merged_updated,
                           taken);
  if (!status.ok()) return status;  // the caller rolls the transaction back
  taken = taken && source->LastRecord(last).ok();
  // Not taken: the rows are undone, and the reading record by record says why.
  if (!taken && started) DropRewrite();
  if (!taken) return Status::Ok();
  added += merged_added;
  updated += merged_updated;
  done = true;
  return Status::Ok();
}

// The rows read ahead on a thread of their own, and written by this one; in
// a savepoint that undoes them where they are not taken, unless the new
// file that holds them was `started` for them.
Status SqliteBackend::UpsertRowsFrom(SqliteBackend& source, std::span<const FieldFrom> columns,
                                     std::span<const std::size_t> replaced, std::int64_t expected,
                                     const std::function<void()>& each_record, bool started, long long& added,
                                     long long& updated, bool& taken) {
  taken = false;
  if (Status s = started ? Status::Ok() : Exec("SAVEPOINT ampgen_from"); !s.ok()) return s;
  RowsChecked checked(source, RowCheck::kRoundTrips, source.FieldsToCheckForCopy(columns), 1);
  Status status;
  sqlite3_stmt* stmt = source.PrepareRows(columns, status);
  SourceRows rows(source.codec_, codec_, stmt, columns);
  if (status.ok()) {
    RowsAhead ahead(rows, codec_.field_count());
    EachRow each(ahead, each_record);
    status = UpsertAll(each, replaced, /*in_stored_order=*/true, expected, added, updated);
  }
  sqlite3_finalize(stmt);
  Status unchecked;
  const bool passed = checked.Passed(expected, unchecked);
  if (!status.ok()) return status;
  // Rows that could not be checked are not taken as they stand: the merge
  // record by record reads them again, waits where the check would not,
  // and says what fails.
  taken = passed && unchecked.ok() && rows.whole() && rows.count() == expected;
  if (!taken && !started) status = Exec("ROLLBACK TO ampgen_from");
  if (!started && status.ok()) status = Exec("RELEASE ampgen_from");
  return status;
}

// The fields `from` of the columns of every row of the file, in the order
// of its stored key, as the reading by that key gives them.
sqlite3_stmt* SqliteBackend::PrepareRows(std::span<const FieldFrom> columns, Status& status) {
  std::string fields;
  for (const FieldFrom& c : columns) fields += (fields.empty() ? "" : ", ") + Quoted(layout_.fields[c.from].name);
  std::string order = ColumnList(layout_, codec_.stored_key_fields());
  if (has_seq_) order += ", " + std::string(kSeqColumn);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT " + fields + " FROM " + Quoted(layout_.name) + " ORDER BY " + order;
  if (const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr); rc != SQLITE_OK) status = Failure(rc);
  return stmt;
}

// The last record in the order of the stored key, decoded into `record`.
Status SqliteBackend::LastRecord(std::span<std::byte> record) {
  std::string order;
  for (const auto i : codec_.stored_key_fields())
    order += (order.empty() ? "" : ", ") + Quoted(layout_.fields[i].name) + " DESC";
  if (has_seq_) order += ", " + std::string(kSeqColumn) + " DESC";
  const std::string select = AllColumns(layout_) + (has_seq_ ? ", " + std::string(kSeqColumn) : "");
  Status status;
  sqlite3_stmt* stmt =
      Prepare("SELECT " + select + " FROM " + Quoted(layout_.name) + " ORDER BY " + order + " LIMIT 1", status);
  if (!status.ok()) return status;
  const int rc = sqlite3_step(stmt);
  std::int64_t seq = 0;
  status = rc == SQLITE_ROW ? ReadRecord(stmt, record, seq) : Failure(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
  sqlite3_finalize(stmt);
  return status;
}

}  // namespace records::sqlite
