/*
 * Copies a phrase in one pass, replacing numbered holes as it meets them. Inserted texts are not
 * scanned again, so a "%1$s" inside one stays as it is.
 */
#include "platform/text/phrase.h"

namespace platform {

std::string Filled(std::string_view phrase, std::span<const std::string_view> holes) {
  std::string out;
  out.reserve(phrase.size() + 32);
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (phrase[i] == '%' && i + 1 < phrase.size() && phrase[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const bool hole = phrase[i] == '%' && i + 3 < phrase.size() && phrase[i + 1] >= '1' && phrase[i + 1] <= '9' &&
                      phrase[i + 2] == '$' && phrase[i + 3] == 's';
    const std::size_t number = hole ? static_cast<std::size_t>(phrase[i + 1] - '1') : 0;
    // A hole with no text for its number is copied unchanged, character by character.
    if (hole && number < holes.size()) {
      out += holes[number];
      i += 3;
    } else {
      out += phrase[i];
    }
  }
  return out;
}

}  // namespace platform
