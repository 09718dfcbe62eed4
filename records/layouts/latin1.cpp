/*
 * Converts text between ISO-8859-1 and UTF-8 without keeping any state. Going to UTF-8 always
 * succeeds; the way back comes in two forms, one that gives up at the first character it cannot
 * hold and one that puts a "?" there and carries on. The second form and the character count both
 * advance by Utf8Sequence, which keeps their lengths equal.
 */
#include "records/layouts/latin1.h"

namespace records {

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  AppendLatin1AsUtf8(out, latin1);
  return out;
}

void AppendLatin1AsUtf8(std::string& out, std::string_view latin1) {
  // Most texts are ASCII, which stays as it is.
  std::size_t ascii = 0;
  while (ascii < latin1.size() && static_cast<unsigned char>(latin1[ascii]) < 0x80) ++ascii;
  out.append(latin1.substr(0, ascii));
  if (ascii == latin1.size()) return;
  // No remaining byte needs more than two, so the loop below does not have to grow the string.
  out.reserve(out.size() + 2 * (latin1.size() - ascii));
  for (char c : latin1.substr(ascii)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // The top two bits go into the lead byte and the lower six into the trail: 0xD1 becomes C3
      // 91.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
}

std::optional<std::string> Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      continue;
    }
    // Only the two-byte forms of U+0080..U+00FF fit; C2 and C3 are their
    // lead bytes. Anything else is either malformed or beyond ISO-8859-1.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) return std::nullopt;
    const auto trail = static_cast<unsigned char>(utf8[i + 1]);
    if ((trail & 0xC0) != 0x80) return std::nullopt;
    // Reverses the split: C3 91 gives 0xC0 | 0x11, which is 0xD1.
    out.push_back(static_cast<char>(((lead & 0x03) << 6) | (trail & 0x3F)));
    ++i;
  }
  return out;
}

// `at` must lie inside the text, as its byte is read unchecked. On a return of 0 `code` may hold a
// partial value, so test the length first.
std::size_t Utf8Sequence(std::string_view utf8, std::size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // C0 and C1 are left out because they could only begin overlong forms. The mask drops the length
  // bits, and each trail byte then adds six: E2 82 AC gives 0x2, 0x82, 0x20AC.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  if (at + length > utf8.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto trail = static_cast<unsigned char>(utf8[at + i]);
    if ((trail & 0xC0) != 0x80) return 0;
    code = (code << 6) | (trail & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode are no characters.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

std::string Latin1Characters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(utf8, i, code);
    // The length is tested first because a failed sequence can leave a small, plausible `code`
    // behind.
    out.push_back(length != 0 && code <= 0xFF ? static_cast<char>(code) : '?');
    // A byte that starts no sequence still advances by one; otherwise the loop would never end.
    i += length == 0 ? 1 : length;
  }
  return out;
}

std::size_t Utf8CharacterCount(std::string_view utf8) {
  std::size_t n = 0;
  // The count rises once per step, whether the step covers a whole sequence or one stray byte.
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(utf8, i, code);
    i += length == 0 ? 1 : length;
  }
  return n;
}

}  // namespace records
