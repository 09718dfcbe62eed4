#include "tools/ampgen/csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/file_system.h"
#include "records/layouts/latin1.h"
#include "records/shown_text.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {
namespace {

constexpr int kEndOfText = -1;
constexpr const char* kTextAfterQuote = EN_("text after the closing quote of a field");

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// What ends a cell without quotes, or makes it malformed.
bool EndsPlainCell(char c) { return c == ',' || c == '\n' || c == '\r' || c == '"'; }

}  // namespace

int CsvReader::Peek() {
  if (pos_ == in_hand_.size()) {
    in_hand_ = More();
    pos_ = 0;
    if (in_hand_.empty()) return kEndOfText;
  }
  return static_cast<unsigned char>(in_hand_[pos_]);
}

void CsvReader::SkipByteOrderMark() {
  Peek();
  if (in_hand_.substr(pos_).starts_with("\xEF\xBB\xBF")) pos_ += 3;
}

void CsvReader::FailReading(std::string reason) {
  failed_ = true;
  error_ = std::move(reason);
}

bool CsvReader::Fail(std::size_t line, const std::string& what, std::size_t column) {
  // A failure to read on is the cause of whatever the reader then finds.
  if (failed_) return false;
  failed_ = true;
  error_ = column != 0 ? platform::Filled(_("line %1$s, column %2$s: %3$s"),
                                          {std::to_string(line), std::to_string(column), what})
                       : platform::Filled(_("line %1$s: %2$s"), {std::to_string(line), what});
  return false;
}

void CsvReader::Take(std::string& value, std::string_view bytes) {
  const std::size_t room = limits_.cell_bytes - std::min(limits_.cell_bytes, value.size());
  value.append(bytes.substr(0, room));
  if (bytes.size() <= room) return;
  too_long_ = true;
  for (char c : bytes.substr(room))
    if (StartsCharacter(c)) ++characters_beyond_;
}

// The bytes in hand are taken a run at a time, up to the next byte that
// matters, rather than one by one.
bool CsvReader::ReadQuoted(std::string& value) {
  const std::size_t opened_on = line_;
  ++pos_;  // the opening quote
  while (true) {
    if (Peek() == kEndOfText) return Fail(opened_on, _("a quoted field is not closed"));
    std::size_t end = pos_;
    for (; end < in_hand_.size() && in_hand_[end] != '"'; ++end)
      if (in_hand_[end] == '\n') ++line_;
    Take(value, in_hand_.substr(pos_, end - pos_));
    pos_ = end;
    if (end == in_hand_.size()) continue;
    ++pos_;
    if (Peek() != '"') return true;
    ++pos_;  // a doubled quote stands for one
    Take(value, in_hand_.substr(pos_ - 1, 1));
  }
}

bool CsvReader::ReadPlain(std::string& value) {
  while (Peek() != kEndOfText) {
    std::size_t end = pos_;
    while (end < in_hand_.size() && !EndsPlainCell(in_hand_[end])) ++end;
    Take(value, in_hand_.substr(pos_, end - pos_));
    pos_ = end;
    if (end == in_hand_.size()) continue;
    // Past its bound, the cell is refused for its length, whatever follows.
    if (in_hand_[end] == '"') return too_long_ || Fail(line_, _("a quote inside a field that is not quoted"));
    return true;
  }
  return true;
}

bool CsvReader::CheckLength(const std::string& value, std::size_t line, std::size_t column) {
  if (!too_long_) return true;
  const std::size_t characters = records::Utf8CharacterCount(value) + characters_beyond_;
  return Fail(line, platform::Filled(limits_.too_long, {Translated(records::ShownText(value, characters))}), column);
}

// What follows a cell: a comma and the next cell (`more`), or the end of the
// record, by a line break or the end of the text.
bool CsvReader::EndOfCell(bool quoted, bool& more) {
  more = false;
  const int c = Peek();
  if (c == kEndOfText) return true;
  ++pos_;
  if (c == ',') {
    more = true;
    return true;
  }
  if (c == '\r') {
    const int next = Peek();
    if (next == '\n') ++pos_;
    else if (next != kEndOfText)
      return Fail(line_, quoted ? _(kTextAfterQuote) : _("a carriage return inside a field that is not quoted"));
  } else if (c != '\n') {
    return Fail(line_, _(kTextAfterQuote));
  }
  ++line_;
  return true;
}

CsvReader::Result CsvReader::Next(CsvRecord& record) {
  if (!started_) {
    started_ = true;
    SkipByteOrderMark();
  }
  if (failed_) return Result::kError;
  if (Peek() == kEndOfText) return failed_ ? Result::kError : Result::kEnd;

  record.line = line_;
  record.fields.clear();
  for (bool more = true; more;) {
    if (record.fields.size() == limits_.cells) {
      Fail(record.line, limits_.too_many);
      break;
    }
    std::string& value = record.fields.emplace_back();
    const std::size_t line = line_;
    const bool quoted = Peek() == '"';
    too_long_ = false;
    characters_beyond_ = 0;
    if (!(quoted ? ReadQuoted(value) : ReadPlain(value)) || !CheckLength(value, line, record.fields.size()) ||
        !EndOfCell(quoted, more))
      break;
  }
  return failed_ ? Result::kError : Result::kRecord;
}

CsvFileReader::~CsvFileReader() {
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

std::optional<std::string> CsvFileReader::Open(const std::string& path) {
  // "-" is standard input, as other Unix programs read it; a file read may
  // be reached through a link.
  if (path == "-") {
    file_ = stdin;
    return std::nullopt;
  }
  int fd = -1;
  int error = platform::files::Files().Open(path, {.follow_link = true}, fd);
  if (error == 0 && (file_ = ::fdopen(fd, "rb")) == nullptr) {
    error = errno;
    platform::files::Files().Close(fd);
  }
  if (error != 0) return platform::Filled(_("cannot be read: %1$s"), {std::strerror(error)});
  return std::nullopt;
}

std::string_view CsvFileReader::More() {
  if (file_ == nullptr) return {};
  // The first read holds a byte order mark whole, however small the reads.
  buffer_.resize(first_read_ ? std::max<std::size_t>(read_size_, 3) : read_size_);
  first_read_ = false;
  const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (got == 0 && std::ferror(file_) != 0)
    FailReading(platform::Filled(_("cannot be read: %1$s"), {std::strerror(errno)}));
  return {buffer_.data(), got};
}

std::string CsvField(std::string_view value) {
  std::string out;
  AppendCsvField(out, value);
  return out;
}

void AppendCsvField(std::string& record, std::string_view value) {
  // A plain loop: this runs for every cell written, and most need no quotes.
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  for (std::size_t i = 0; i < value.size() && !quote; ++i) {
    const char c = value[i];
    quote = c == ',' || c == '"' || c == '\r' || c == '\n';
  }
  if (!quote) {
    record.append(value);
    return;
  }
  record.push_back('"');
  for (char c : value) {
    if (c == '"') record.push_back('"');
    record.push_back(c);
  }
  record.push_back('"');
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendCsvField(out, fields[i]);
  }
  out += "\r\n";
  return out;
}

}  // namespace ampgen::cli
