#include "records/shown_text.h"

#include "platform/text/phrase.h"
#include "records/layouts/latin1.h"

namespace records {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, const char* prefix, char32_t code, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// One character of the text, or one byte that is no UTF-8, as it is shown.
// C1 controls (U+0080 to U+009F) are written out too: some terminals take
// them as the start of a command.
void AppendShown(std::string& out, std::string_view sequence, std::size_t length, char32_t code) {
  if (length == 0) AppendHex(out, "\\x", static_cast<unsigned char>(sequence[0]), 2);
  else if (code == '\t') out += "\\t";
  else if (code == '\n') out += "\\n";
  else if (code == '\r') out += "\\r";
  else if (code < 0x20 || code == 0x7F) AppendHex(out, "\\x", code, 2);
  else if (code >= 0x80 && code <= 0x9F) AppendHex(out, "\\u", code, 4);
  else out += sequence.substr(0, length);
}

}  // namespace

std::string ShownText(std::string_view text) { return ShownText(text, records::Utf8CharacterCount(text)); }

std::string ShownText(std::string_view start, std::size_t characters) {
  std::string out = "\"";
  std::size_t at = 0;
  std::size_t shown = 0;
  for (; at < start.size() && shown < kShownCharacters; ++shown) {
    char32_t code = 0;
    const std::size_t length = records::Utf8Sequence(start, at, code);
    AppendShown(out, start.substr(at), length, code);
    at += length == 0 ? 1 : length;
  }
  if (at == start.size() && characters <= shown) return out + "\"";
  return platform::Filled(EN_("%1$s…\" (%2$s characters)"), {out, std::to_string(characters)});
}

}  // namespace records
