// The keyed record store: a record file of one layout and the file's record
// buffer. Every operation moves data between the buffer and the file and
// reports whether it succeeded, with a reason.
//
// What the operations mean is written here once: the current record that
// Put rewrites, a Get that leaves the buffer as it was when it fails, the
// stored key that Put keeps. The conversion of the buffer to column values
// and back, with its checks, is the record codec's (record_codec.h); where
// and how the columns are kept is a backend's (store_backend.h: SQLite,
// sqlite_backend.h). Callers see neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_codec.h"
#include "records/record_layout.h"
#include "records/status.h"
#include "records/zero_terminated.h"

namespace records {

class StoreBackend;

enum class ClearMode { kPlain, kLowest };

// How Open treats the file.
enum class Access {
  kLayoutDefault,   // the comparison file: created empty when absent, read and written;
                    // the input files: must exist, only read
  kReadOnly,
  kCreateNew,       // a new file, which must not exist yet, read and written
};

// A way for tests to make an operation fail as the disk or the file system
// would. The store asks it before each writing operation.
class FaultInjector {
 public:
  enum class Operation { kAdd, kPut, kCommit };
  virtual ~FaultInjector() = default;
  // A reason makes the operation fail with it; nothing lets it go on.
  virtual std::optional<std::string> Before(std::string_view layout, Operation op) = 0;
};
void SetFaultInjector(FaultInjector* injector);

// Told, on the thread that waits, when a file's transaction must wait for
// another program's transaction on the same file to end (files on a server).
// One for the process: the batch run that shows the progress sets it.
class LockWaitListener {
 public:
  virtual ~LockWaitListener() = default;
  virtual void Waiting(const std::string& name) = 0;
};
void SetLockWaitListener(LockWaitListener* listener);
LockWaitListener* LockWaitListenerNow();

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

  Status Open(Access access = Access::kLayoutDefault);
  Status Records(std::int32_t& count);
  void Clear(ClearMode mode = ClearMode::kPlain);
  Status Set(std::size_t key);
  Status Next();
  Status Get(std::size_t key);
  Status Add();
  Status Put();
  void Close();
  Status Remove();

  // A transaction makes everything written between Begin and Commit land
  // whole or not at all, also when the process dies in between.
  Status Begin();
  Status Commit();
  Status Rollback();

  // How long an operation waits for another process's lock before it fails.
  static void SetBusyTimeout(int milliseconds);

 private:
  Status Injected(FaultInjector::Operation op);
  void Remember(std::span<const std::byte> record, std::int64_t seq);

  const RecordLayout& layout_;
  const FileNameVariable& name_;
  std::span<std::byte> buffer_;
  const RecordCodec codec_;
  std::string opened_name_;
  std::unique_ptr<StoreBackend> backend_;
  bool open_ = false;
  bool scanning_ = false;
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
};

}  // namespace records
