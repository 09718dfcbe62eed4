// The outcome of a record-store operation: success, or a failure with a
// reason a person can read. Reasons are in the module's language; what the
// database itself said, in its own words (often English), travels apart as
// the detail, for whoever asks for it (ampgen --verbose, a tooltip).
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

  Status() = default;
  static Status Ok() { return {}; }
  static Status EndOfFile() { return Status(Code::kEndOfFile, ES_("no hay más registros")); }
  static Status NotFound() { return Status(Code::kNotFound, ES_("no hay ningún registro con esa clave")); }
  static Status Error(std::string reason) { return Status(Code::kError, std::move(reason)); }
  static Status Error(std::string reason, std::string detail) {
    Status s(Code::kError, std::move(reason));
    s.detail_ = std::move(detail);
    return s;
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& reason() const { return reason_; }
  // The database's own words for the failure; empty when it gave none.
  const std::string& detail() const { return detail_; }

  // Discards the outcome on purpose.
  void Ignore() const {}

 private:
  Status(Code code, std::string reason) : code_(code), reason_(std::move(reason)) {}
  Code code_ = Code::kOk;
  std::string reason_;
  std::string detail_;
};

}  // namespace records
