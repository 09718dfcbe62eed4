// What a kind of store does for the keyed record store. The record store
// itself (keyed_record_store.h) holds what the operations mean: the record
// buffer, the current record, the checks and the conversions of the record
// codec. A backend holds only its connection, its dialect, its locking and
// its own errors, and moves column values in and out, converting them with
// the record codec (record_codec.h) that it is given.
//
// Column values come and go one per field of the layout, in the layout's
// order. Texts that a backend hands out stay valid until its next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "records/layouts/record_layout.h"
#include "records/record_codec.h"
#include "records/status.h"
#include "records/store_options.h"

namespace records {

// How Open treats the file.
enum class Access {
  kLayoutDefault,  // the comparison file: created empty when absent, read and written;
                   // the input files: must exist, only read
  kReadOnly,
  kCreateNew,  // a new file, which must not exist yet, read and written
};

// The rows of one whole input file on their way into the comparison file,
// pulled one at a time by a backend's UpsertAll.
class RowFeed {
 public:
  virtual ~RowFeed() = default;
  // Makes the next row ready, or says there is none left (at the end, or
  // because making it failed: the feed keeps the reason).
  virtual bool Next() = 0;
  // The row made ready, one value per field.
  virtual std::span<const ColumnValue> row() const = 0;
};

// A field of a merged row and the field of the file read that it takes.
struct FieldFrom {
  std::size_t field;
  std::size_t from;
};

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;

  // Opens the file under `name` (already without trailing blanks) as
  // `access` says, creating the layout's schema in a new one and checking it
  // in every one.
  virtual Status Open(const std::string& name, Access access) = 0;
  virtual void Close() = 0;
  virtual bool writable() const = 0;
  // After an Open that failed because the file holds another known layout's
  // table: that layout; otherwise null.
  virtual const RecordLayout* other_layout() const { return nullptr; }
  // Deletes the closed file of that name and whatever belongs to it.
  virtual Status Delete(const std::string& name) = 0;
  // Puts an empty file of the layout in the place of the closed file of that
  // name; a backend that cannot do it in one step deletes it, and the next
  // Open makes it again.
  virtual Status Empty(const std::string& name) { return Delete(name); }
  // Empties the closed file of that name as Empty does, and keeps what it
  // held as the record file `copy` of the same place, in place of the one
  // there. At any moment, a crash included, the name holds the old rows,
  // or the copy does and the name the empty file.
  virtual Status EmptyKeeping(const std::string& name, const std::string& copy) = 0;
  // Swaps the closed files `name` and `other` of one place: each takes what
  // the other held, in one step. When nothing goes by `name`, `other` takes
  // that name and nothing is left under its own.
  virtual Status Exchange(const std::string& name, const std::string& other) = 0;

  virtual Status Count(std::int64_t& count) = 0;
  // Whether the backend knows, without the rows leaving it, that every row
  // of the file reads back into a record: `all` only then. The store reads
  // the rows of a backend that cannot tell (the default).
  virtual Status EveryRowReads(bool& all) {
    all = false;
    return Status::Ok();
  }

  // A reading in the order of `key`, then of the stored order, then of the
  // order records with equal stored keys were added in, from the first
  // record whose key columns are not below `bound` (one value per component).
  virtual Status StartScan(std::size_t key, std::span<const ColumnValue> bound) = 0;
  // The next record of the reading, decoded by the codec into `record`, and
  // its sequence number among equal stored keys; `found` false after the
  // last. The end and any failure end the reading. It may run on another
  // thread than the other operations (the store's reading ahead), one thread
  // at a time, while nothing else is asked of the backend.
  virtual Status NextRow(std::span<std::byte> record, std::int64_t& seq, bool& found) = 0;
  virtual void EndScan() = 0;

  // The first record, in the stored order, whose `key` columns equal
  // `equal`, decoded into `record`.
  virtual Status Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record,
                      std::int64_t& seq, bool& found) = 0;
  // A new record. Where the stored key admits equal values, `seq` is given
  // the next sequence number for its key; otherwise an equal key is refused.
  virtual Status Insert(std::span<const ColumnValue> row, std::int64_t& seq) = 0;
  // The same as one Insert per row of `feed`, in its order, carried out the
  // way that suits the backend for a whole file; by default one Insert after
  // the other. A failure ends it at the row last taken from the feed.
  virtual Status InsertAll(RowFeed& feed);
  // Rewrites the fields outside the stored key of the record with that
  // stored key and sequence number; `found` false when there is none.
  virtual Status Update(std::span<const ColumnValue> stored_key, std::int64_t seq, std::span<const ColumnValue> row,
                        bool& found) = 0;

  // Only for a layout whose stored key is unique: the row is added when its
  // stored key is new; otherwise the fields `replaced` (indices into the
  // layout's fields) of the stored row take the row's values and the others
  // stay. That is a lookup by the stored key, then Update or Insert, in one.
  virtual Status Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced, bool& updated) = 0;
  // The same for every row of `feed`, in its order, carried out the way that
  // suits the backend for a whole file. `in_stored_order` says whether the
  // rows come in the order of the stored key, and `rows_hint` about how many
  // there are (at most), for the backend to choose its way.
  virtual Status UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order,
                           std::int64_t rows_hint, long long& added, long long& updated) = 0;

  // The same as UpsertAll for one row per record of `source`, a file of
  // another layout open for reading, in the order of its stored key: the
  // fields of `columns` take their source fields' values and the others are
  // as ClearPlain leaves them. Carried out only where the backend can do it
  // without the records leaving it, inside the transaction in hand, when the
  // source holds `expected` records, every one of which reads back; then
  // `done`, and `last` holds the source's last record in that order.
  // Otherwise not `done`, and nothing is written. `each_record` runs on the
  // calling thread once for every record merged, in their order, as they go
  // in or once they are all in; when the merge is then not done, it may
  // have run for some of them.
  virtual Status UpsertFrom(StoreBackend& /*source*/, std::span<const FieldFrom> /*columns*/,
                            std::span<const std::size_t> /*replaced*/, std::int64_t /*expected*/,
                            std::span<std::byte> /*last*/, const std::function<void()>& /*each_record*/,
                            long long& /*added*/, long long& /*updated*/, bool& done) {
    done = false;
    return Status::Ok();
  }

  virtual Status Begin() = 0;
  virtual Status Commit() = 0;
  virtual Status Rollback() = 0;  // nothing to do when nothing was begun

  // How the backend waits for other programs, from its store.
  void SetOptions(const StoreOptions& options) { options_ = options; }

 protected:
  const StoreOptions& options() const { return options_; }
  // How long an operation waits for another process's lock before it fails.
  int BusyTimeout() const { return options_.lock_wait_ms; }

 private:
  StoreOptions options_;
};

// The backend for a record file of that name, of the kind BackendForName
// (backend_for_name.h) says.
std::unique_ptr<StoreBackend> MakeStoreBackend(const RecordLayout& layout, const RecordCodec& codec,
                                               std::string_view name);

}  // namespace records
