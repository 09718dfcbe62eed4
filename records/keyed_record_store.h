// The keyed record store: a record file of one layout and the file's record
// buffer. Every operation moves data between the buffer and the file and
// reports whether it succeeded, with a reason.
//
// What the operations mean is written here once: the current record that
// Put rewrites, a Get that leaves the buffer as it was when it fails, the
// stored key that Put keeps. The conversion of the buffer to column values
// and back, with its checks, is the record codec's (record_codec.h); where
// and how the columns are kept is a backend's (store_backend.h: SQLite,
// sqlite/backend.h; PostgreSQL, postgres/backend.h). Callers see neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/layouts/record_layout.h"
#include "records/record_codec.h"
#include "records/status.h"
#include "records/store_backend.h"
#include "records/store_options.h"
#include "records/zero_terminated.h"

namespace records {

class ReadAhead;

enum class ClearMode { kPlain, kLowest };

class KeyedRecordStore;

// Where the steps of a Merge (KeyedRecordStore::Merge) leave their rows: the
// one way a row goes into the file during a merge. Take encodes the store's
// buffer as the row that the backend's statement reads next; the columns it
// replaces where the key is there are the ones the Merge was given.
class MergeSink {
 public:
  // At most one row per step. `added` or `updated` counts it once the
  // merge is over.
  Status Take(long long& added, long long& updated);

 private:
  friend class KeyedRecordStore;
  explicit MergeSink(KeyedRecordStore& store) : store_(store) {}

  KeyedRecordStore& store_;
  bool taken_ = false;  // a row waits for the statement
  long long* added_ = nullptr;
  long long* updated_ = nullptr;
};

class KeyedRecordStore {
 public:
  KeyedRecordStore(const RecordLayout& layout, const FileNameVariable& name, std::span<std::byte> buffer);
  ~KeyedRecordStore();
  KeyedRecordStore(const KeyedRecordStore&) = delete;
  KeyedRecordStore& operator=(const KeyedRecordStore&) = delete;

  const RecordLayout& layout() const { return layout_; }
  bool is_open() const { return open_; }
  // The name the file was opened under: the name variable without trailing blanks.
  const std::string& opened_name() const { return opened_name_; }
  // After an Open that failed because the file is a record file of another
  // known layout: that layout; otherwise null.
  const RecordLayout* other_layout() const { return other_layout_; }

  // The name is a path, never an SQLite URI, and must name a plain file.
  // Every open waits for another program's lock as long as the busy timeout
  // says; a file left half written by a program that died is repaired (its
  // transaction undone) before it is read, or refused when it cannot be. A
  // table not defined exactly as the store defines it is refused, naming
  // the first column that differs.
  Status Open(Access access = Access::kLayoutDefault);
  Status Records(std::int32_t& count);
  void Clear(ClearMode mode = ClearMode::kPlain);
  Status Set(std::size_t key);
  Status Next();
  // From here to the end of the reading that Set began, Next takes its
  // records from a thread that reads and checks them ahead. Next gives the
  // very same records and failures. Any other operation first stops the thread and
  // ends the reading.
  void ReadAhead();
  Status Get(std::size_t key);
  Status Add();
  Status Put();
  // Runs `step` until it returns false, and carries out every Add that the
  // steps make the way the backend does a whole file's additions (SQLite:
  // one statement that pulls the records one by one as the steps make
  // them). Each step makes at most one Add, which checks the buffer there
  // and then as an Add on its own does; the records land in the order the
  // steps made them, with the same effect as one Add after the other, but
  // no record is current afterwards. A failure of the backend ends the
  // steps there, about the record of the last Add; what the run added may
  // then be in the transaction or not, and the caller rolls it back.
  Status AddAll(const std::function<bool()>& step);

  // Only for a layout whose stored key is unique (the comparison file): the
  // buffer written as Get by the stored key, then Put or Add, would write
  // it. When the key is new the buffer becomes a new record; when it is
  // there, the columns named in `replaced` take the buffer's values and the
  // others keep the stored ones. `added` or `updated` counts the outcome.
  // Unlike Get it neither reads the stored record into the buffer nor makes
  // it current. Refused while a Merge runs: its rows go to its sink.
  Status Upsert(std::span<const std::string_view> replaced, long long& added, long long& updated);
  // Runs `step` until it returns false, and writes every row that the steps
  // hand to the sink the way the backend does a whole file's writes (SQLite:
  // one statement that pulls the rows one by one as the steps make them).
  // Each step hands at most one row; the rows land in the order the steps
  // made them, with the same effect as one Upsert of `replaced` after the
  // other, and the counts handed to the sink are added up when the merge is
  // over. A failure
  // of the merge leaves the rows written so far to the transaction, which
  // the caller rolls back. `in_stored_order` says whether the rows come in
  // the order of the stored key, and `rows_hint` about how many rows the
  // steps make at most (the records of the file read): the two decide how
  // the backend writes them (SQLite: in place, or into a new file that
  // takes the file's rows at Commit).
  Status Merge(std::span<const std::string_view> replaced, const std::function<bool(MergeSink&)>& step,
               bool in_stored_order, std::int64_t rows_hint = 0);

  // A field of this file's layout and the field of another file's that it
  // takes, of the same kind, size and places.
  struct ColumnFrom {
    std::string_view field;
    std::string_view from;
  };
  // Where the store can do it without the records leaving it (both files
  // tables of one server): the whole of `source`, open for reading, merged
  // in one go, with the same outcome as a Merge whose steps Upsert, for
  // each record of `source` in the order of its stored key, the buffer
  // cleared plain and filled by `columns`. This file's stored key must be
  // filled from the source's, component by component. `replaced` is as for
  // Upsert. Taken only when the source still holds `expected` records, every
  // one of which reads back: then `done`, the source's buffer holds its last
  // record, and `added` and `updated` count the outcome as the Upserts
  // would. Otherwise not `done`, nothing is written, and the caller merges
  // record by record. `each_record` runs on the calling thread once for
  // every record merged, in their order, as they go in (SQLite) or once
  // they are all in (a server); when the merge is then not done, it may
  // have run for some of them.
  Status MergeFrom(KeyedRecordStore& source, std::span<const ColumnFrom> columns,
                   std::span<const std::string_view> replaced, std::int32_t expected,
                   const std::function<void()>& each_record, long long& added, long long& updated, bool& done);

  // Reads every record of the open file as a reading by the stored key
  // would, without touching the buffer or the current record, and gives the
  // first failure such a reading meets: a damaged page, or a row that
  // another program wrote and that breaks its field's rules. A merge that
  // keeps the file's rows asks this before it writes, so that it never
  // leaves a file that readers then refuse. Ends a reading in progress.
  Status CheckEveryRecordReads();

  void Close();
  Status Remove();
  // Empties the closed file: an empty file of the layout takes its place.
  Status Empty();
  // Empties the closed file as Empty does, and keeps what it held as the
  // record file `copy` of the same place, in place of the one there: at any
  // moment, a crash included, the old records are under the file's name or
  // under the copy's.
  Status EmptyKeeping(const std::string& copy);
  // Swaps the closed file with `other`, a record file of the same layout
  // and place: each name then holds what the other did. When nothing goes
  // by this file's name, `other` takes that name.
  Status Exchange(const std::string& other);

  // A transaction makes everything written between Begin and Commit land
  // whole or not at all, also when the process dies in between. Commit fails,
  // landing nothing, when the name no longer names the file that was opened
  // (another program deleted or replaced it meanwhile).
  Status Begin();
  Status Commit();
  Status Rollback();

  // How the store waits for other programs (store_options.h): how long an
  // operation waits for another's lock before it fails, and whom it tells
  // while it waits. Kept for every later operation, and for the open file.
  void SetOptions(const StoreOptions& options);

 private:
  // The backend for the name, with this store's options.
  std::unique_ptr<StoreBackend> MakeBackend(std::string_view name) const;
  class MergeFeed;
  class AddFeed;
  Status ClosedRecordFile(std::string& name);
  Status ReplacedFields(std::span<const std::string_view> replaced);
  void Remember(std::span<const std::byte> record, std::int64_t seq);
  void StopReadingAhead();

  const RecordLayout& layout_;
  const FileNameVariable& name_;
  std::span<std::byte> buffer_;
  const RecordCodec codec_;
  std::string opened_name_;
  const RecordLayout* other_layout_ = nullptr;
  StoreOptions options_;
  std::unique_ptr<StoreBackend> backend_;
  bool open_ = false;
  bool scanning_ = false;
  std::unique_ptr<records::ReadAhead> read_ahead_;  // from ReadAhead to the end of the reading
  // Column values on their way to the backend, with the room for their texts:
  // a whole record, and a key.
  std::vector<ColumnValue> row_values_;
  std::vector<ColumnValue> key_values_;
  TextScratch row_texts_;
  TextScratch key_texts_;
  // The record that Put rewrites: the stored-order key of the last record
  // read or added, and its sequence number among equal keys.
  std::unique_ptr<std::byte[]> current_;
  std::unique_ptr<std::byte[]> scratch_;  // where Get reads before it touches the buffer
  std::int64_t current_seq_ = 0;
  bool has_current_ = false;
  // The columns an Upsert or a Merge replaces, as field indices, for the
  // names last given.
  std::vector<std::string_view> replaced_names_;
  std::vector<std::size_t> replaced_;
  // While Merge runs: its feed, which reads the row its sink took.
  MergeFeed* merge_ = nullptr;
  friend class MergeSink;
  // While AddAll runs: its feed, where Add leaves its row.
  AddFeed* adding_ = nullptr;
};

}  // namespace records
