// The keyed record store: a record file of one layout, kept as an SQLite
// database with one table named after the layout and one column per field,
// plus the file's record buffer. Every operation moves data between the
// buffer and the file and reports whether it succeeded, with a reason.
//
// Texts are stored as UTF-8 without their trailing blanks, under SQLite's
// RTRIM collation, which orders them exactly as the blank-padded fields
// order; control characters, which that order does not cover, are refused.
// Records are kept in the order of one key of the layout, so reading by that
// key is sequential.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "records/record_layout.h"
#include "records/status.h"
#include "records/zero_terminated.h"

struct sqlite3;
struct sqlite3_stmt;

namespace records {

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

class KeyedRecordStore {
 public:
  KeyedRecordStore(const RecordLayout& layout, const FileNameVariable& name, std::span<std::byte> buffer);
  ~KeyedRecordStore();
  KeyedRecordStore(const KeyedRecordStore&) = delete;
  KeyedRecordStore& operator=(const KeyedRecordStore&) = delete;

  const RecordLayout& layout() const { return layout_; }
  bool is_open() const { return db_ != nullptr; }
  // The name the file was opened under: the name variable without trailing blanks.
  const std::string& opened_name() const { return opened_name_; }
  // After an Open that failed because the file is a record file of another
  // known layout: that layout; otherwise null.
  const RecordLayout* other_layout() const { return other_layout_; }

  // The name is a path, never an SQLite URI, and must name a plain file.
  // Every open waits for another program's lock as long as the busy timeout
  // says; a file left half written by a program that died is repaired (its
  // transaction undone) before it is read, or refused when it cannot be. A
  // table that is not exactly the one the store makes is refused, naming the
  // first column that differs.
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
  // whole or not at all, also when the process dies in between. Commit fails,
  // landing nothing, when the name no longer names the file that was opened
  // (another program deleted or replaced it meanwhile).
  Status Begin();
  Status Commit();
  Status Rollback();

  // How long an operation waits for another process's lock before it fails.
  static void SetBusyTimeout(int milliseconds);

 private:
  struct Statements;
  struct Column;

  Status OpenConnection(const std::string& name, Access access);
  Status Connect(const std::string& name, int flags);
  int FirstRead();  // SQLite's result of reading the schema
  Status StillNamed() const;
  Status CreateSchemaIfEmpty();
  Status CheckSchema();
  Status Failure(std::string_view what, int rc);
  Status Exec(std::string_view sql);
  sqlite3_stmt* Prepare(const std::string& sql, Status& status);
  Status BindRecord(sqlite3_stmt* stmt, std::span<const std::byte> record, int first_parameter,
                    bool skip_stored_key = false);
  bool InStoredKey(const FieldSpec& field) const;
  Status BindKey(sqlite3_stmt* stmt, std::size_t key, std::span<const std::byte> record, bool positioning,
                 int first_parameter, bool& impossible);
  Status ReadRow(sqlite3_stmt* stmt, std::span<std::byte> record, std::int64_t& seq);
  Status Injected(FaultInjector::Operation op);

  const RecordLayout& layout_;
  const FileNameVariable& name_;
  std::span<std::byte> buffer_;
  std::string opened_name_;
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  const RecordLayout* other_layout_ = nullptr;
  dev_t opened_device_ = 0;
  ino_t opened_inode_ = 0;
  std::unique_ptr<Statements> statements_;
  // The record that Put rewrites: the stored-order key of the last record
  // read or added, and its sequence number among equal keys.
  std::unique_ptr<std::byte[]> current_;
  std::unique_ptr<std::byte[]> scratch_;  // where Get reads before it touches the buffer
  std::int64_t current_seq_ = 0;
  bool has_current_ = false;
  std::size_t scan_key_ = 0;
  sqlite3_stmt* scan_ = nullptr;
};

}  // namespace records
