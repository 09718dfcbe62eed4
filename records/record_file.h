// A record file of a known layout with its typed record buffer, and the
// per-thread instances of record files: each thread that binds a file gets
// its own control block, buffer and keys.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/keyed_record_store.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/amv_record.h"

namespace records {

template <class Record>
struct LayoutOf;
template <>
struct LayoutOf<AMP> {
  static constexpr const RecordLayout& value = kAmpLayout;
};
template <>
struct LayoutOf<AMN> {
  static constexpr const RecordLayout& value = kAmnLayout;
};
template <>
struct LayoutOf<AMV> {
  static constexpr const RecordLayout& value = kAmvLayout;
};

template <class Record>
class RecordFile {
 public:
  explicit RecordFile(const FileNameVariable& name)
      : store_(LayoutOf<Record>::value, name, std::as_writable_bytes(std::span<Record, 1>(&buffer_, 1))) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  Record& buffer() { return buffer_; }
  const Record& buffer() const { return buffer_; }
  KeyedRecordStore& store() { return store_; }

  Status Open(Access access = Access::kLayoutDefault) { return store_.Open(access); }
  Status Records(std::int32_t& count) { return store_.Records(count); }
  void Clear(ClearMode mode = ClearMode::kPlain) { store_.Clear(mode); }
  Status Set(Key<Record> key) { return store_.Set(key.index); }
  Status Next() { return store_.Next(); }
  Status Get(Key<Record> key) { return store_.Get(key.index); }
  Status Add() { return store_.Add(); }
  Status Put() { return store_.Put(); }
  void Close() { store_.Close(); }
  Status Remove() { return store_.Remove(); }
  Status Empty() { return store_.Empty(); }
  Status EmptyKeeping(const std::string& copy) { return store_.EmptyKeeping(copy); }
  Status Begin() { return store_.Begin(); }
  Status Commit() { return store_.Commit(); }
  Status Rollback() { return store_.Rollback(); }

 private:
  Record buffer_{};
  KeyedRecordStore store_;
};

// A thread's slot for its own instance of one record file.
template <class Record>
class ThreadInstance {
 public:
  void Bind(const FileNameVariable& name) { file_.emplace(name); }
  void Destroy() { file_.reset(); }
  bool bound() const { return file_.has_value(); }
  RecordFile<Record>& operator*() { return *file_; }
  RecordFile<Record>* operator->() { return &*file_; }

 private:
  std::optional<RecordFile<Record>> file_;
};

}  // namespace records
