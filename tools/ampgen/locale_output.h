// Standard output and standard error as a terminal of the user's locale
// reads them. The tool's texts, names and amounts are UTF-8; under a locale
// of another character set (es_ES.ISO-8859-1, say) they are written in that
// set, a character it cannot hold as "?". Under a UTF-8 locale, and under
// the C locale, which says nothing of the terminal, the bytes go out as
// they are. It also keeps the first reason the stream could not be written,
// which a failure's message then gives.
#pragma once

#include <iconv.h>

#include <streambuf>
#include <string>

namespace ampgen::cli {

class LocaleOutput : public std::streambuf {
 public:
  // Writes to the file descriptor `fd`, converted to the character set of
  // the current locale (setlocale must have been called) when `convert`.
  LocaleOutput(int fd, bool convert);
  ~LocaleOutput() override;
  LocaleOutput(const LocaleOutput&) = delete;
  LocaleOutput& operator=(const LocaleOutput&) = delete;

  // The bytes from here on go out as they are: CSV is UTF-8 by its format.
  void StopConverting();
  // The errno of the first write that failed; 0 while none has.
  int lost_reason() const { return lost_reason_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes out `pending_` as far as it holds whole characters.
  bool Flush(bool at_end);
  bool Write(const char* data, std::size_t size);
  void Convert(bool at_end, std::string& out);

  int fd_;
  iconv_t to_locale_ = reinterpret_cast<iconv_t>(-1);
  std::string pending_;
  int lost_reason_ = 0;
};

// Whether the current locale's character set differs from UTF-8, so that
// text for a person is converted (false under the C locale).
bool LocaleNeedsConversion();

}  // namespace ampgen::cli
