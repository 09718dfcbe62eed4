// Comma-separated values as RFC 4180 has them: records end with CRLF (a bare
// LF is read as well), a field that holds a comma, a quote or a line break is
// quoted, and a quote inside it is doubled. The text is UTF-8; the reader
// takes it as bytes and leaves checking the characters to its caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ampgen::cli {

struct CsvRecord {
  std::size_t line = 0;  // the line the record starts on, from 1
  std::vector<std::string> fields;
};

class CsvReader {
 public:
  // The reader keeps a view of `text`, which must outlive it. A byte order
  // mark at the start, as spreadsheets write one, is skipped.
  explicit CsvReader(std::string_view text);

  enum class Result { kRecord, kEnd, kError };
  // The next record; at a malformed record, kError with `error()` saying
  // what is wrong and on which line. Reading does not go on after an error.
  Result Next(CsvRecord& record);
  const std::string& error() const { return error_; }

 private:
  Result Fail(std::size_t line, std::string what);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  bool failed_ = false;
  std::string error_;
};

// One field as it stands in a record: quoted when it has to be, and when it
// begins or ends with a blank, which some readers would drop otherwise.
std::string CsvField(std::string_view value);

// A whole record with its CRLF.
std::string CsvLine(const std::vector<std::string>& fields);

}  // namespace ampgen::cli
