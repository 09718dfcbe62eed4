// The PostgreSQL backend's class, shared by the files that define its
// operations: backend.cpp (opening, closing, transactions), schema.cpp,
// reading.cpp, writing.cpp (a record at a time), upsert_all.cpp (a whole
// file's rows), merge_from.cpp (a whole file merged by the server) and
// copies.cpp (an emptying that keeps a copy, and a swap).
// Not for use outside them: MakePostgresBackend (backend.h) makes one.
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/postgres/added_key_counts.h"
#include "records/postgres/connection.h"
#include "records/postgres/name.h"
#include "records/record_codec.h"
#include "records/sql_columns.h"
#include "records/store_backend.h"

namespace records::postgres {

// The version of the tables' format that this program writes, kept in the
// catalog: a file of a later version is refused.
inline constexpr int kFormatVersion = 1;
inline constexpr std::string_view kSeqColumn = "\"SEQ\"";
// How much COPY data is gathered before it is handed to libpq: little
// enough to fit the socket's buffer, so that the server reads one piece
// while the next is made rather than each side waiting for the other.
inline constexpr std::size_t kCopyPiece = 32 << 10;

// A failure for a key already taken says so in the store's words.
Status KeyTakenNamed(const Status& status, ServerFailure failure);

// Parameter values in libpq's text form, made without allocating per value.
class Parameters {
 public:
  void Reset() { count_ = 0; }
  void Add(const ColumnValue& v) {
    Grow();
    auto& slot = numbers_[count_];
    switch (v.type) {
      case ColumnValue::Type::kText:
        values_[count_] = v.text.data();
        break;  // the codec ends it with a zero
      case ColumnValue::Type::kInteger:
        std::snprintf(slot.data(), slot.size(), "%lld", static_cast<long long>(v.integer));
        values_[count_] = slot.data();
        break;
      case ColumnValue::Type::kReal:
        std::snprintf(slot.data(), slot.size(), "%.17g", v.real);
        values_[count_] = slot.data();
        break;
    }
    ++count_;
  }
  void Add(std::int64_t n) { Add(ColumnValue{ColumnValue::Type::kInteger, {}, n, 0}); }
  void Add(const std::string& text) {
    Grow();
    texts_.push_back(text);
    values_[count_++] = nullptr;  // filled in by data(), once the texts no longer move
  }
  int count() const { return count_; }
  const char* const* data() {
    std::size_t t = 0;
    for (int i = 0; i < count_; ++i)
      if (values_[i] == nullptr) values_[i] = texts_[t++].c_str();
    return values_.data();
  }
  void ClearTexts() { texts_.clear(); }

 private:
  void Grow() {
    if (static_cast<std::size_t>(count_) >= values_.size()) {
      values_.resize(count_ + 16);
      numbers_.resize(count_ + 16);
    }
  }
  int count_ = 0;
  std::vector<const char*> values_;
  std::deque<std::array<char, 32>> numbers_;  // grows without moving what it holds
  std::vector<std::string> texts_;
};
class PostgresBackend final : public StoreBackend {
 public:
  PostgresBackend(const RecordLayout& layout, const RecordCodec& codec)
      : layout_(layout),
        codec_(codec),
        has_seq_(!layout.stored_order_unique),
        added_counts_(layout.fields, codec.stored_key_fields()),
        columns_(layout.fields.size()) {}
  ~PostgresBackend() override { Close(); }

  Status Open(const std::string& name, Access access) override;
  void Close() override;
  bool writable() const override { return writable_; }
  const RecordLayout* other_layout() const override { return other_layout_; }
  Status Delete(const std::string& name) override;
  Status Empty(const std::string& name) override;
  Status EmptyKeeping(const std::string& name, const std::string& copy) override;
  Status Exchange(const std::string& name, const std::string& other) override;
  Status Count(std::int64_t& count) override;
  Status EveryRowReads(bool& all) override;
  Status StartScan(std::size_t key, std::span<const ColumnValue> bound) override;
  Status NextRow(std::span<std::byte> record, std::int64_t& seq, bool& found) override;
  void EndScan() override;
  Status Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record, std::int64_t& seq,
              bool& found) override;
  Status Insert(std::span<const ColumnValue> row, std::int64_t& seq) override;
  Status Update(std::span<const ColumnValue> stored_key, std::int64_t seq, std::span<const ColumnValue> row,
                bool& found) override;
  Status Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced, bool& updated) override;
  Status UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order, std::int64_t rows_hint,
                   long long& added, long long& updated) override;
  Status UpsertFrom(StoreBackend& source, std::span<const FieldFrom> columns, std::span<const std::size_t> replaced,
                    std::int64_t expected, std::span<std::byte> last, const std::function<void()>& each_record,
                    long long& added, long long& updated, bool& done) override;
  Status Begin() override;
  Status Commit() override;
  Status Rollback() override;

 private:
  class MergeRows;
  // A merge into the empty file fills a table of its own in the file's
  // transaction: made, filled in the order of the stored key, finished.
  std::string BuildingTable() const;
  Status StartBuilding(const std::string& building);
  Status FinishBuilding(const std::string& building);
  Status PutInPlace(const std::string& building);
  // A merge of another table of the server by the server (merge_from.cpp).
  struct MergeFrom;
  Status MergeFromTable(PostgresBackend& source, const std::string& snapshot_name, std::span<const FieldFrom> columns,
                        std::span<const std::size_t> replaced, std::int64_t expected, std::span<std::byte> last,
                        long long& added, long long& updated, bool& taken);
  Status SourceSequenceRange(MergeFrom& m);
  bool SendSourceCheck(MergeFrom& m, std::span<const FieldFrom> columns, ServerConnection& checker);
  void PlanMergeFrom(MergeFrom& m, std::span<const FieldFrom> columns, std::span<const std::size_t> replaced) const;
  Status MergeFromInto(MergeFrom& m);
  Status MergeFromIntoEmpty(MergeFrom& m);
  Status CopyLastOfEachKey(ServerConnection& copier, const std::string& building, long long& inserted);
  Status MergeFromIntoRows(MergeFrom& m);
  bool SourceChecked(MergeFrom& m, ServerConnection& checker);
  Status ReadSourceLast(MergeFrom& m, std::span<std::byte> last, bool& read);
  Status MadeAsHere(const PostgresBackend& file, bool& alike);
  // For an emptying that keeps a copy, and a swap (copies.cpp).
  Status LockEntries(std::initializer_list<std::string> files, std::vector<std::int64_t>& ids);
  Status NoWriterHolds(std::int64_t id);
  Status Connect(const std::string& name);
  Status FindInCatalog(bool& exists, std::string& layout, int& version);
  Status CheckPlaceThere(bool creating);
  Status CheckOwnsPlace();
  Status Create(bool keys_later);
  Status AddToCatalog(bool held);
  // The statement that makes the file's table as `table`, with its columns
  // and their rules, and its stored key unless `with_key` is false; and the
  // statements that give a table made without it its stored key and its
  // other keys' indexes.
  std::string TableStatement(const std::string& table, bool with_key, bool with_rules = true) const;
  Status AddRulesKept(const std::string& table);
  std::vector<std::string> KeyStatements(const std::string& table, bool with_stored_key) const;
  Status BuildKeys(const std::string& table, bool in_stored_order);
  Status SendRows(const std::string& copy, RowFeed& feed, MergeRows& rows);
  Status MergeIntoEmpty(RowFeed& feed, MergeRows& rows, long long& added, long long& updated);
  Status MergeThroughFeed(RowFeed& feed, MergeRows& rows, bool empty, std::span<const std::size_t> replaced,
                          long long& added, long long& updated);
  Status MergeFeedOnce(MergeRows& rows, bool empty, std::span<const std::size_t> replaced, long long& added,
                       long long& updated);
  Status MergeFeedInRounds(long long rounds, std::span<const std::size_t> replaced, long long& added,
                           long long& updated);
  Status CheckRelation();
  Status CheckColumns();
  Status Touch();
  Status ReadRecord(const PGresult* result, int row, std::span<std::byte> record, std::int64_t& seq);
  std::string SelectList() const { return AllColumns(layout_) + (has_seq_ ? ", " + std::string(kSeqColumn) : ""); }
  std::string OrderColumns(std::size_t key) const;
  Status FetchBatch();
  std::string BatchStatement() const;
  bool FromTheFirstRow() const;

  const RecordLayout& layout_;
  const RecordCodec& codec_;
  const bool has_seq_;
  ServerConnection server_;
  ServerName name_;
  std::string table_;  // the quoted schema and table
  std::int64_t file_id_ = 0;
  bool writable_ = false;
  const RecordLayout* other_layout_ = nullptr;  // the known layout found instead of this one
  bool in_transaction_ = false;
  bool open_snapshot_ = false;  // a file open only for reading: its snapshot, from Open to Close
  // The lowest and highest sequence number at the last count, as the server
  // prints them; empty when unknown. A merge by the server takes them for
  // granted and has them checked.
  std::string counted_lowest_seq_, counted_highest_seq_;
  bool changed_ = false;  // written since the modification time was last set
  // A file this program made, which nobody else writes: its new records wait
  // here, in COPY's form, and go to the server in bulk before anything else
  // is asked of it, and at the latest at Commit. Their sequence numbers and
  // the uniqueness of their keys are worked out here, from the counts per key.
  bool made_here_ = false;
  bool added_here_ = false;  // new records in the transaction in hand
  // Such a file's table is made without its keys, which are built once its
  // records are in, at the commit: one sort instead of an index kept up
  // record by record. Its records stream through one binary COPY, ended
  // before anything else is asked of the server.
  bool keys_pending_ = false;
  bool copying_ = false;
  std::string pending_;
  AddedKeyCounts added_counts_;
  Status Flush();
  Status CountKeysSoFar(AddedKeyCounts::Counts& counts);
  // The parameter $1: the place; and $2: the file.
  void ParametersPlace() {
    params_.Reset();
    params_.ClearTexts();
    params_.Add(name_.place);
  }
  void ParametersPlaceAndFile() {
    ParametersPlace();
    params_.Add(name_.file);
  }
  Parameters params_;
  std::vector<ColumnValue> columns_;

  // The reading in hand: its key's order, the bound it started from and the
  // batch of rows fetched.
  struct Scan {
    bool active = false;
    std::size_t key = 0;
    std::vector<std::size_t> order;  // fields that order it, with the sequence after them where there is one
    std::vector<std::string> bound;  // the key's bound, or the order's values of the last row fetched
    bool after_last = false;         // the bound is a last row's, to be passed over
    bool exhausted = false;
    ServerConnection::Result batch;
    int row = 0;
    bool own_snapshot = false;  // a read-only reading in one snapshot of its own
    bool declared = false;      // such a reading's cursor is declared
    bool sent_next = false;     // the next batch is asked for, its rows on their way
  } scan_;
};

}  // namespace records::postgres
