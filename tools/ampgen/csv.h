// Comma-separated values as RFC 4180 has them: records end with CRLF (a bare
// LF is read as well), a field that holds a comma, a quote or a line break is
// quoted, and a quote inside it is doubled. The text is UTF-8; the reader
// takes it as bytes and leaves checking the characters to its caller.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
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
  // Goes on in `text`, the next piece of the same CSV, which begins where a
  // record begins; kEnd from Next says the piece in hand is used up.
  void Continue(std::string_view text);

 private:
  Result Fail(std::size_t line, std::string what);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  bool failed_ = false;
  std::string error_;
};

// A CSV file read piece by piece, each piece ending where a record ends, so
// that only a piece is in memory at a time, never the whole file.
class CsvFileReader {
 public:
  // The reason when the file cannot be opened.
  std::optional<std::string> Open(const std::string& path);
  // As CsvReader::Next, for the whole file; a file that cannot be read on is
  // an error as well.
  CsvReader::Result Next(CsvRecord& record);
  const std::string& error() const { return read_error_.empty() ? reader_.error() : read_error_; }

 private:
  // The next piece into the reader; false at the end of the file.
  bool NextPiece();

  std::size_t read_size_;
  std::FILE* file_ = nullptr;
  std::string buffer_;     // the piece in hand, then what follows it
  std::size_t piece_ = 0;  // where the piece in hand ends in buffer_
  bool at_end_ = false;
  bool started_ = false;
  std::string read_error_;
  CsvReader reader_{std::string_view{}};

 public:
  // `read_size`: how much is read at a time.
  explicit CsvFileReader(std::size_t read_size = 1 << 20) : read_size_(read_size) {}
  ~CsvFileReader();
  CsvFileReader(const CsvFileReader&) = delete;
  CsvFileReader& operator=(const CsvFileReader&) = delete;
};

// One field as it stands in a record: quoted when it has to be, and when it
// begins or ends with a blank, which some readers would drop otherwise.
std::string CsvField(std::string_view value);

// A whole record with its CRLF.
std::string CsvLine(const std::vector<std::string>& fields);

}  // namespace ampgen::cli
