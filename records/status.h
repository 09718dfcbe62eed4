// The outcome of a record-store operation: success, or a failure with a
// reason a person can read. Reasons are in the module's language.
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

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& reason() const { return reason_; }

  // Discards the outcome on purpose.
  void Ignore() const {}

 private:
  Status(Code code, std::string reason) : code_(code), reason_(std::move(reason)) {}
  Code code_ = Code::kOk;
  std::string reason_;
};

}  // namespace records
