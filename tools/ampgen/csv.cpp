#include "tools/ampgen/csv.h"

#include <cerrno>
#include <cstring>

namespace ampgen::cli {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

void CsvReader::Continue(std::string_view text) {
  text_ = text;
  pos_ = 0;
}

CsvReader::Result CsvReader::Fail(std::size_t line, std::string what) {
  failed_ = true;
  error_ = "line " + std::to_string(line) + ": " + std::move(what);
  return Result::kError;
}

CsvReader::Result CsvReader::Next(CsvRecord& record) {
  if (failed_) return Result::kError;
  if (pos_ >= text_.size()) return Result::kEnd;

  record.line = line_;
  record.fields.clear();
  std::string field;
  const std::size_t n = text_.size();
  while (true) {
    field.clear();
    if (pos_ < n && text_[pos_] == '"') {
      const std::size_t opened_on = line_;
      ++pos_;
      while (true) {
        if (pos_ >= n) return Fail(opened_on, "a quoted field is not closed");
        const char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < n && text_[pos_] == '"') {
            field.push_back('"');
            ++pos_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        field.push_back(c);
      }
      if (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\n' && !(text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') &&
          !(text_[pos_] == '\r' && pos_ + 1 == n))
        return Fail(line_, "text after the closing quote of a field");
    } else {
      while (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\n') {
        const char c = text_[pos_];
        if (c == '\r') {
          if (pos_ + 1 == n || text_[pos_ + 1] == '\n') break;
          return Fail(line_, "a carriage return inside a field that is not quoted");
        }
        if (c == '"') return Fail(line_, "a quote inside a field that is not quoted");
        field.push_back(c);
        ++pos_;
      }
    }
    record.fields.push_back(field);

    if (pos_ >= n) return Result::kRecord;
    if (text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    // The end of the record: CRLF, LF, or a CR that ends the text.
    if (text_[pos_] == '\r') ++pos_;
    if (pos_ < n && text_[pos_] == '\n') ++pos_;
    ++line_;
    return Result::kRecord;
  }
}

namespace {

// Where the last record that `text` holds whole ends: after the last line
// break outside quotes; 0 when there is none. A quote opens or closes a
// quoted field, and a doubled quote inside one does both, so counting them
// tells inside from outside.
std::size_t LastRecordEnd(std::string_view text, bool& quoted) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"')
      quoted = !quoted;
    else if (text[i] == '\n' && !quoted)
      end = i + 1;
  }
  return end;
}

}  // namespace

std::optional<std::string> CsvFileReader::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return std::string("cannot be read: ") + std::strerror(errno);
  return std::nullopt;
}

CsvFileReader::~CsvFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool CsvFileReader::NextPiece() {
  buffer_.erase(0, piece_);
  piece_ = 0;
  if (at_end_) return false;
  // Read on until the text holds a whole record, or the file ends. The
  // quotes are counted from the start of the piece, which is a record's.
  bool quoted = false;
  std::size_t scanned = 0;
  while (true) {
    const std::size_t end = LastRecordEnd(std::string_view(buffer_).substr(scanned), quoted);
    if (end != 0) {
      piece_ = scanned + end;
      // A record may run on past the last break seen: what follows it
      // starts again outside quotes.
      break;
    }
    scanned = buffer_.size();
    const std::size_t before = buffer_.size();
    buffer_.resize(before + read_size_);
    const std::size_t got = std::fread(buffer_.data() + before, 1, read_size_, file_);
    buffer_.resize(before + got);
    if (got == 0) {
      if (std::ferror(file_) != 0) {
        read_error_ = std::string("cannot be read: ") + std::strerror(errno);
        return false;
      }
      at_end_ = true;
      piece_ = buffer_.size();
      break;
    }
  }
  std::string_view piece(buffer_.data(), piece_);
  if (!started_) {
    started_ = true;
    reader_ = CsvReader(piece);  // which skips a byte order mark
  } else {
    reader_.Continue(piece);
  }
  return piece_ != 0 || !at_end_;
}

CsvReader::Result CsvFileReader::Next(CsvRecord& record) {
  while (true) {
    if (!read_error_.empty()) return CsvReader::Result::kError;
    if (started_) {
      const auto result = reader_.Next(record);
      if (result != CsvReader::Result::kEnd) return result;
    }
    if (!NextPiece()) return read_error_.empty() ? CsvReader::Result::kEnd : CsvReader::Result::kError;
  }
}

std::string CsvField(std::string_view value) {
  const bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += CsvField(fields[i]);
  }
  out += "\r\n";
  return out;
}

}  // namespace ampgen::cli
