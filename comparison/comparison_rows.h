// Every row of a comparison file, in its key order: what the report and the
// workbook read, once or more than once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/layouts/amp_record.h"
#include "records/record_file.h"

namespace ampgen::comparison {

// A comparison file open for reading, opened the one way every reader of
// one opens it: by a name that fits the store's name variable whole (cut,
// it would open another file), read-only.
class ComparisonFile {
 public:
  // The reason, without the file's name, when the file cannot be opened as
  // a comparison file (the store's words); the file is closed then.
  std::optional<std::string> Open(const std::string& file);
  explicit operator bool() const { return file_ != nullptr; }
  records::RecordFile<records::AMP>* operator->() { return file_.get(); }
  records::RecordFile<records::AMP>& operator*() { return *file_; }

 private:
  records::FileNameVariable name_{};
  std::unique_ptr<records::RecordFile<records::AMP>> file_;
};

// One comparison file, open for reading, read whole as often as a reader
// needs. In a directory every reading sees the same committed state: the
// store reads a file opened for reading in one transaction, from the open
// to the close, whatever a consolidation commits meanwhile. On a server
// each reading is a snapshot of its own, so a reader that reads more than
// once compares what its readings counted.
class ComparisonRows {
 public:
  ComparisonRows();
  ~ComparisonRows();
  ComparisonRows(const ComparisonRows&) = delete;
  ComparisonRows& operator=(const ComparisonRows&) = delete;

  // The reason, without the file's name, when the file cannot be opened as
  // a comparison file (the store's words).
  std::optional<std::string> Open(const std::string& file);
  // Hands each row to `each`; the reason, without the file's name, when the
  // file cannot be read to its end.
  std::optional<std::string> Read(const std::function<void(const records::AMP&)>& each);
  // The same, for as long as `each` returns true: a reader that gives up
  // stops there, with no reason. A failure gives the store's reason alone.
  std::optional<std::string> ReadWhile(const std::function<bool(const records::AMP&)>& each);

 private:
  ComparisonFile file_;
};

}  // namespace ampgen::comparison
