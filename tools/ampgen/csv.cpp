#include "tools/ampgen/csv.h"

namespace ampgen::cli {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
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
