#include "tools/ampgen/locale_output.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/files/file_system.h"

namespace ampgen::cli {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// The length of the UTF-8 sequence that begins with `lead`; 1 for a byte
// that begins none, which is then one character that cannot be converted.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

bool LocaleNeedsConversion() {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") != 0;
}

LocaleOutput::LocaleOutput(int fd, bool convert) : fd_(fd) {
  if (convert) to_locale_ = iconv_open(nl_langinfo(CODESET), "UTF-8");
  pending_.reserve(kBufferSize);
}

LocaleOutput::~LocaleOutput() {
  Flush(true);
  if (to_locale_ != kNoConversion) iconv_close(to_locale_);
}

void LocaleOutput::StopConverting() {
  Flush(true);
  if (to_locale_ != kNoConversion) iconv_close(to_locale_);
  to_locale_ = kNoConversion;
}

LocaleOutput::int_type LocaleOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  pending_.push_back(traits_type::to_char_type(c));
  if (pending_.size() >= kBufferSize && !Flush(false)) return traits_type::eof();
  return c;
}

std::streamsize LocaleOutput::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  if (pending_.size() >= kBufferSize && !Flush(false)) return 0;
  return n;
}

int LocaleOutput::sync() { return Flush(false) ? 0 : -1; }

bool LocaleOutput::Flush(bool at_end) {
  if (pending_.empty()) return lost_reason_ == 0;
  if (to_locale_ == kNoConversion) {
    const bool written = Write(pending_.data(), pending_.size());
    pending_.clear();
    return written;
  }
  std::string converted;
  Convert(at_end, converted);
  return Write(converted.data(), converted.size());
}

// Converts what `pending_` holds, leaving in it a character cut at its end
// unless `at_end`; each character the locale's set lacks becomes "?".
void LocaleOutput::Convert(bool at_end, std::string& out) {
  out.resize(pending_.size() * 4 + 16);
  char* in = pending_.data();
  std::size_t in_left = pending_.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  while (in_left > 0) {
    if (iconv(to_locale_, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1)) break;
    if (errno == EINVAL && !at_end) break;  // a character cut short: the rest comes later
    if (errno == E2BIG) break;              // cannot happen: four bytes out for each one in
    const std::size_t skip = std::min(in_left, SequenceLength(static_cast<unsigned char>(*in)));
    in += skip;
    in_left -= skip;
    *to++ = '?';
    --to_left;
  }
  out.resize(out.size() - to_left);
  pending_.erase(0, pending_.size() - in_left);
}

bool LocaleOutput::Write(const char* data, std::size_t size) {
  if (lost_reason_ != 0) return false;  // the first loss is the one told
  if (const int error = platform::files::Files().Write(fd_, data, size); error != 0) {
    lost_reason_ = error;
    return false;
  }
  return true;
}

}  // namespace ampgen::cli
