// A text taken from a file, as a message shows it. The file may be anyone's,
// so the text is shown in quotes, with its control characters and the bytes
// that are no UTF-8 written out (\t, \n, \x1B), so that they can neither
// break the line nor act on the terminal; and a long text only by its start
// and its length, so that a huge one cannot bury the message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace records {

// How many characters a message shows of a text at most.
inline constexpr std::size_t kShownCharacters = 40;

// "PEÑA", or for a longer text "ABCDEF…" (209715200 characters).
std::string ShownText(std::string_view text);

// The same for a text of which only the start is at hand; `characters` is
// the length of the whole text.
std::string ShownText(std::string_view start, std::size_t characters);

}  // namespace records
