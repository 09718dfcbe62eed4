// Comma-separated values as RFC 4180 has them: records end with CRLF (a bare
// LF is read as well), a field that holds a comma, a quote or a line break is
// quoted, and a quote inside it is doubled. The text is UTF-8; the reader
// takes it as bytes and leaves checking the characters to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What a record may hold at most. A file is anyone's: without bounds, one
// huge cell or a line of nothing but commas would be held whole. A cell or a
// record that passes its bound is refused as soon as it does, and what it
// holds beyond is only counted.
struct CsvLimits {
  std::size_t cell_bytes = SIZE_MAX;  // a cell's value as read, its quotes undoubled
  std::string too_long;               // what the message says of a longer cell, shown in its hole
  std::size_t cells = SIZE_MAX;       // a record's cells
  std::string too_many;               // what the message says of a record with more
};

class CsvReader {
 public:
  // The reader keeps a view of `text`, which must outlive it. A byte order
  // mark at the start, as spreadsheets write one, is skipped.
  explicit CsvReader(std::string_view text) : in_hand_(text) {}
  virtual ~CsvReader() = default;
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The bounds of the records read from here on; none until this is called.
  void Limit(CsvLimits limits) { limits_ = std::move(limits); }

  enum class Result { kRecord, kEnd, kError };
  // The next record; at a malformed record, kError with `error()` saying
  // what is wrong and on which line. Reading does not go on after an error.
  Result Next(CsvRecord& record);
  const std::string& error() const { return error_; }

 protected:
  CsvReader() = default;
  // The next bytes of the text once those in hand are used up; none at its
  // end, or when it cannot be read on (after FailReading).
  virtual std::string_view More() { return {}; }
  void FailReading(std::string reason);

 private:
  int Peek();
  void SkipByteOrderMark();
  void Take(std::string& value, std::string_view bytes);
  bool ReadQuoted(std::string& value);
  bool ReadPlain(std::string& value);
  bool CheckLength(const std::string& value, std::size_t line, std::size_t column);
  bool EndOfCell(bool quoted, bool& more);
  bool Fail(std::size_t line, const std::string& what, std::size_t column = 0);

  std::string_view in_hand_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  bool started_ = false;
  bool failed_ = false;
  std::string error_;
  CsvLimits limits_;
  // The cell being read is longer than its bound: the characters beyond.
  bool too_long_ = false;
  std::size_t characters_beyond_ = 0;
};

// A CSV file read a piece at a time, so that only a piece is in memory at a
// time, never the whole file; a file that cannot be read on is an error as
// well.
class CsvFileReader : public CsvReader {
 public:
  // `read_size`: how much is read at a time.
  explicit CsvFileReader(std::size_t read_size = 1 << 20) : read_size_(read_size) {}
  ~CsvFileReader() override;

  // The reason when the file cannot be opened; "-" is standard input.
  std::optional<std::string> Open(const std::string& path);

 private:
  std::string_view More() override;

  std::size_t read_size_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  bool first_read_ = true;
};

// One field as it stands in a record: quoted when it has to be, and when it
// begins or ends with a blank, which some readers would drop otherwise.
std::string CsvField(std::string_view value);
// The same, appended to a record being made.
void AppendCsvField(std::string& record, std::string_view value);

// A whole record with its CRLF.
std::string CsvLine(const std::vector<std::string>& fields);

}  // namespace ampgen::cli
