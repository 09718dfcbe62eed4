// The outcome of a record-store operation: success, or a failure with a
// reason a person can read. Reasons are in the module's language; what the
// database itself said, in its own words (often English), travels apart as
// the detail, for whoever asks for it (ampgen --verbose, a tooltip). A
// failure also carries its kind, which code acts on: the reason is for
// people only, and no code compares its text.
#pragma once

#include <string>
#include <utility>

#include "platform/text/phrase.h"

namespace records {

class [[nodiscard]] Status {
 public:
  enum class Code {
    kOk,
    kEndOfFile,  // Next after the last record
    kNotFound,   // Get found no record with the key value
    kError,
  };
  // What kind of failure an error is, as far as the caller may act on it.
  enum class Kind {
    kOther,
    kAbsent,         // the file or place is not there
    kAlreadyExists,  // something has the name already
    kBusy,           // another program holds it, or its lock
    kNoRight,        // no permission, or a read-only file system
    kDamaged,        // the file is there but cannot be read as it should
    kNoSpace,        // the disk or the quota is full
    kIo,             // the disk or the file system failed otherwise
    kNotRecordFile,  // a file, but no record file: another program's
    kNotPlainFile,   // a directory, a special file, or an empty file a dead program left
  };

  Status() = default;
  static Status Ok() { return {}; }
  static Status EndOfFile() { return Status(Code::kEndOfFile, ES_("no hay más registros")); }
  static Status NotFound() { return Status(Code::kNotFound, ES_("no hay ningún registro con esa clave")); }
  static Status Error(std::string reason) { return Status(Code::kError, std::move(reason)); }
  static Status Error(std::string reason, std::string detail) {
    return Failure(Kind::kOther, std::move(reason), std::move(detail));
  }
  static Status Failure(Kind kind, std::string reason, std::string detail = {}) {
    Status s(Code::kError, std::move(reason));
    s.kind_ = kind;
    s.detail_ = std::move(detail);
    return s;
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // kOther for every outcome that is no error.
  Kind kind() const { return kind_; }
  bool Is(Kind kind) const { return code_ == Code::kError && kind_ == kind; }
  const std::string& reason() const { return reason_; }
  // The database's own words for the failure; empty when it gave none.
  const std::string& detail() const { return detail_; }

  // Discards the outcome on purpose.
  void Ignore() const {}

 private:
  Status(Code code, std::string reason) : code_(code), reason_(std::move(reason)) {}
  Code code_ = Code::kOk;
  Kind kind_ = Kind::kOther;
  std::string reason_;
  std::string detail_;
};

}  // namespace records
