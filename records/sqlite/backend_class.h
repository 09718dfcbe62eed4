// The SQLite backend's class, shared by the files that define its
// operations, one per job: backend.cpp (its statements, transactions and
// closing), connection.cpp (opening), files.cpp (a file made, deleted,
// emptied or swapped in one step), recovery.cpp (what a crash or another
// program leaves), schema.cpp, reading.cpp, writing.cpp (a record at a
// time), feed.cpp (a whole file's rows through a virtual table),
// rewrite.cpp (a merge that writes a new file), merge_from.cpp (a whole
// file merged from table to table) and merge_by_statement.cpp (the same by
// one statement, into a new file). Not for use outside them:
// MakeSqliteBackend (backend.h) makes one.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/layouts/record_layout.h"
#include "records/record_codec.h"
#include "records/sql_columns.h"
#include "records/sqlite/companion_files.h"
#include "records/sqlite/stored_key.h"
#include "records/status.h"
#include "records/store_backend.h"
#include "records/temporary_files.h"

namespace records::sqlite {

// The sequence column that keeps records with equal stored-order keys apart.
inline constexpr std::string_view kSeqColumn = "SEQ";
// SQLite's own page cache size (2 MB); a larger one pays only for writes in
// random order (UpsertAll).
inline constexpr int kDefaultCacheSize = -2000;

// The module's words for an SQLite result code.
std::string DescribeSqlite(int rc);
// The kind of failure an SQLite result code is.
Status::Kind KindOfSqlite(int rc);

// Binds a value where it stands. The codec's texts end in a zero byte, which
// lets SQLite take them without a copy, also where a CHECK asks their length.
void Bind(sqlite3_stmt* stmt, int parameter, const ColumnValue& v);

// What a check of every row of a file asks of each of its values: that
// Decode takes it, or that it comes back from the record buffer as it
// stands (RecordCodec::RoundTrips).
enum class RowCheck { kDecodes, kRoundTrips };

class SqliteBackend;

// Every row of an open file read and checked on threads of their own, on
// connections of their own, while its connection serves the caller: the
// fields `fields` of each row, split among `threads` threads, since reading
// the columns out of the rows is most of the work (row_checks.cpp).
class RowsChecked {
 public:
  RowsChecked(const SqliteBackend& file, RowCheck check, std::span<const std::size_t> fields, std::size_t threads);
  ~RowsChecked();
  RowsChecked(const RowsChecked&) = delete;
  RowsChecked& operator=(const RowsChecked&) = delete;
  // Waits for the threads: whether every row passed, and there were `rows`.
  // Where a thread could not check them (the file busy, replaced, or not
  // read as it should), `why` is its failure; otherwise Ok.
  bool Passed(std::int64_t rows, Status& why);

 private:
  struct Part {
    std::vector<std::size_t> fields;  // the fields checked
    std::int64_t count = 0;
    bool passed = false;
    Status status;  // the thread's own failure, if any
  };
  std::vector<Part> parts_;
  std::vector<std::thread> threads_;
};

// Whether the rules of a field's column in a file's table, which the schema
// check finds as they are made here, keep every value it holds one that
// comes back from the record buffer as it stands: so for whole numbers,
// whose column admits only integers within the field. A text's characters,
// its trailing blanks and a decimal's places are up to each row.
bool RulesKeepRoundTrip(const FieldCodec& field);

class SqliteBackend final : public StoreBackend {
 public:
  SqliteBackend(const RecordLayout& layout, const RecordCodec& codec)
      : layout_(layout), codec_(codec), has_seq_(!layout.stored_order_unique), columns_(layout.fields.size()) {}
  ~SqliteBackend() override { Close(); }

  Status Open(const std::string& name, Access access) override;
  void Close() override;
  bool writable() const override { return writable_; }
  Status Delete(const std::string& name) override;
  Status Empty(const std::string& name) override;
  Status EmptyKeeping(const std::string& name, const std::string& copy) override;
  Status Exchange(const std::string& name, const std::string& other) override;
  Status Count(std::int64_t& count) override;
  Status StartScan(std::size_t key, std::span<const ColumnValue> bound) override;
  Status NextRow(std::span<std::byte> record, std::int64_t& seq, bool& found) override;
  void EndScan() override;
  Status Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record, std::int64_t& seq,
              bool& found) override;
  Status Insert(std::span<const ColumnValue> row, std::int64_t& seq) override;
  Status Update(std::span<const ColumnValue> stored_key, std::int64_t seq, std::span<const ColumnValue> row,
                bool& found) override;
  Status Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced, bool& updated) override;
  Status InsertAll(RowFeed& feed) override;
  Status UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order, std::int64_t rows_hint,
                   long long& added, long long& updated) override;
  // The check of a row's values for CountRowsThatPass, by SQLite's call.
  void NoteRow(sqlite3_value** values);
  Status EveryRowReads(bool& all) override;
  Status UpsertFrom(StoreBackend& source, std::span<const FieldFrom> columns, std::span<const std::size_t> replaced,
                    std::int64_t expected, std::span<std::byte> last, const std::function<void()>& each_record,
                    long long& added, long long& updated, bool& done) override;
  Status Begin() override;
  Status Commit() override;
  Status Rollback() override;

 private:
  friend class RowsChecked;
  Status RegisterUpdateMarker();
  Status RegisterSeqTaker();
  static void TakeSeq(sqlite3_context* context, int count, sqlite3_value** values);
  Status SeqOfFeedRow(std::int64_t& seq);
  Status LastStoredKey(bool& found);
  std::string UpdateAssignments(std::span<const std::size_t> replaced) const;
  struct FeedModule;  // the callbacks of the feed's virtual table (feed.cpp)
  int RegisterFeedModule();
  Status UpsertRows(RowFeed& rows, std::span<const std::size_t> replaced, bool in_stored_order);
  const RecordLayout* other_layout() const override { return other_layout_; }
  Status OpenConnection(const std::string& name, Access access, int attempt = 0);
  Status Connect(const std::string& name, int flags);
  Status ConnectRepaired(const std::string& name, int flags, bool& replaced);
  Status HoldForReading(bool& replaced);
  Status SetUpOpenFile();
  Status MakeInPlace(const std::string& name, Access access, std::optional<FileIdentity>& made);
  static Status CreateTemporary(const std::string& directory, TemporaryFile& temporary);
  static Status NotPlaced(const Placement& placed);
  Status MakeEmpty(const TemporaryFile& temporary);
  Status MakeEmptyBeside(const std::string& name, const std::string& directory, TemporaryFile& temporary);
  Status PutEmptyInPlace(TemporaryFile& temporary, const std::string& name, const std::string& directory,
                         Status status);
  bool HasOpen(const std::string& name, std::optional<FileIdentity> made);
  Status NewFileStandsFor(const std::string& name, const TemporaryFile& temporary, bool& alike);
  Status EmptyWhereItIs(const std::string& directory);
  Status StandIn(const std::string& name, const std::string& place);
  // Waits for the others as long as the busy timeout says, or `wait_ms`.
  Status LockAgainstEveryone(const std::string& name, int wait_ms = -1);
  bool NameMoved();
  int FirstRead();  // SQLite's result of reading the schema
  void WaitWhileBeingMade();
  std::int64_t PageCount();
  bool AnotherIsWriting();
  Status StillNamed() const;
  std::string TableDefinition() const;
  std::string IndexDefinition(std::size_t key) const;
  std::string IndexName(std::size_t key) const;
  Status CheckNothingElseInSchema();
  Status CreateSchemaIfEmpty();
  Status CheckSchema();
  Status CheckMarks();
  Status CheckPageMaps();
  Status CheckTableThere();
  Status CheckColumnNames();
  Status CheckTableRules();
  int PragmaInteger(const char* pragma, int& value);
  int CountSchemaEntries(std::int64_t& entries);
  bool HasTable(std::string_view table);
  std::string TableSql(std::string_view table);
  // SQLite's result as a reason, with the words of the connection `on`
  // (db_ unless another is named).
  Status Failure(int rc, sqlite3* on = nullptr);
  Status Exec(std::string_view sql);
  sqlite3_stmt* Prepare(const std::string& sql, Status& status);
  Status ReadRecord(sqlite3_stmt* stmt, std::span<std::byte> record, std::int64_t& seq);
  Status ReadValues(sqlite3_value* const* values, std::span<std::byte> record, std::int64_t& seq);
  void TakeValues(sqlite3_value* const* values);
  void TakeValue(std::size_t field, sqlite3_value* value, ColumnValue& v) const;
  Status RegisterRecordTaker();
  bool UsesSorter(const std::string& select);
  static void TakeRecord(sqlite3_context* context, int count, sqlite3_value** values);
  void FinalizeStatements();
  bool MayMergeFrom(const SqliteBackend& source) const;
  Status CountRowsThatPass(const std::string& name, FileIdentity identity, RowCheck check,
                           std::span<const std::size_t> fields, std::int64_t& count, bool& all);
  std::vector<std::size_t> FieldsToCheckForCopy(std::span<const FieldFrom> columns) const;
  Status UpsertRowsFrom(SqliteBackend& source, std::span<const FieldFrom> columns,
                        std::span<const std::size_t> replaced, std::int64_t expected,
                        const std::function<void()>& each_record, bool started, long long& added, long long& updated,
                        bool& taken);
  Status CopyStatementRows(SqliteBackend& source, std::span<const FieldFrom> columns,
                           std::span<const std::size_t> replaced, std::int64_t expected,
                           const std::function<void()>& each_record, long long& added, long long& updated, bool& taken);
  bool AttachSource(const SqliteBackend& source);
  sqlite3_stmt* PrepareCopy(const SqliteBackend& source, std::span<const FieldFrom> columns,
                            std::span<const std::size_t> replaced, std::span<const ColumnValue> cleared,
                            Status& status);
  static void TakeCopiedRow(sqlite3_context* context, int count, sqlite3_value** values);
  sqlite3_stmt* PrepareRows(std::span<const FieldFrom> columns, Status& status);
  Status LastRecord(std::span<std::byte> record);
  void StatementsAnew();
  Status Usable();
  bool HoldsNoRow();
  int Pragma(const char* name);

  // A merge that writes a new file, which then takes the place or the rows
  // of the file opened (sqlite_rewrite.cpp).
  enum class Rewrite { kNone, kPutInPlace, kCopiedIn };
  Rewrite RewriteFor(bool in_stored_order, std::int64_t rows_hint);
  bool WorthRewriting(std::int64_t rows_hint);
  bool MadeAlike(int descriptor);
  Status StartRewrite(Rewrite how);
  Status ConnectNewFile(const TemporaryFile& file, int page_size, int user_version);
  sqlite3_stmt* PrepareStoredRows(Status& status);
  void DropRewrite();
  Status LandNewFile();
  Status PutInPlace(TemporaryFile& file, bool& placed);
  Status ReopenEmpty();
  Status CopyIn(sqlite3* written);

  const RecordLayout& layout_;
  const RecordCodec& codec_;
  const bool has_seq_;
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  bool utf8_ = false;                           // the file keeps its texts in UTF-8, as files made here do
  const RecordLayout* other_layout_ = nullptr;  // the known layout found instead of this one
  // The file the name named when it was opened, which a commit checks.
  std::string name_;
  Access access_ = Access::kReadOnly;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // While a merge writes a new file (StartRewrite): that file, how it lands
  // at Commit, and the connection to the file opened, which db_ stands for
  // again at Commit or Rollback and which keeps its transaction meanwhile.
  std::unique_ptr<TemporaryFile> new_file_;
  Rewrite rewrite_ = Rewrite::kNone;
  sqlite3* opened_db_ = nullptr;
  // Whether the opened file's rows are still to go into the new file, with
  // the rows of the merge that starts the rewrite.
  bool stored_rows_pending_ = false;
  // Where there is no connection since a new file was put in place (or was
  // not): whether the name is still to be opened again, the file it must
  // be then, and why it could not be.
  bool reopen_ = false;
  std::optional<FileIdentity> placed_;
  Status lost_;
  // The statements of the open file, prepared on first use and kept until Close.
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* next_seq_ = nullptr;
  std::vector<sqlite3_stmt*> find_;
  std::vector<sqlite3_stmt*> scan_by_key_;
  std::vector<sqlite3_stmt*> scan_all_by_key_;  // from the start of the file
  sqlite3_stmt* scan_ = nullptr;                // the reading in hand
  // Whether the reading in hand hands its rows to TakeRecord, and where to.
  bool scan_takes_record_ = false;
  bool taker_registered_ = false;
  std::span<std::byte> taken_record_;
  std::int64_t* taken_seq_ = nullptr;
  Status taken_status_;
  struct UpsertStatement {
    std::vector<std::size_t> replaced;
    sqlite3_stmt* stmt = nullptr;
  };
  std::vector<UpsertStatement> upserts_;
  long long upserts_updated_ = 0;  // counted by the update marker
  bool marker_registered_ = false;
  // The whole-file upsert, reading the rows of `feed_` while it runs.
  sqlite3_stmt* upsert_all_ = nullptr;
  std::vector<std::size_t> upsert_all_replaced_;
  bool upsert_all_sorted_ = false;
  bool feed_module_registered_ = false;
  // The whole-file insert, and the sequence numbers of its rows: the key of
  // the row before with its number, and the highest key in the file.
  sqlite3_stmt* insert_all_ = nullptr;
  bool seq_taker_registered_ = false;
  StoredKey last_key_, highest_key_;
  std::int64_t last_seq_ = 0;
  Status seq_failure_;
  RowFeed* feed_ = nullptr;
  long long feed_rows_ = 0;
  std::vector<ColumnValue> columns_;    // a row read, on its way into a record buffer
  std::vector<sqlite3_value*> values_;  // a found row's values, as ReadValues takes them
  // In CountRowsThatPass: the check, the fields checked, and whether the rows passed it so far.
  RowCheck check_ = RowCheck::kDecodes;
  std::vector<std::size_t> checked_;
  bool rows_passed_ = true;
  // In CopyStatementRows: what runs for each row the statement takes, and
  // how many it took.
  const std::function<void()>* each_copied_ = nullptr;
  long long rows_copied_ = 0;
};

}  // namespace records::sqlite
