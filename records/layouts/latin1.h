// Conversion between the record buffers' ISO-8859-1 text and the UTF-8 that
// the record files store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace records {

// Every ISO-8859-1 byte is one code point, so this cannot fail.
std::string Latin1ToUtf8(std::string_view latin1);
// The same, appended to `utf8`: for a text made of many.
void AppendLatin1AsUtf8(std::string& utf8, std::string_view latin1);

// Fails on malformed UTF-8 and on code points above U+00FF, which ISO-8859-1
// cannot hold.
std::optional<std::string> Utf8ToLatin1(std::string_view utf8);

// The characters of a UTF-8 text as ISO-8859-1, one byte each: a character
// that ISO-8859-1 cannot hold, and a byte that is no UTF-8, each become one
// "?". So the text keeps its length in characters, and the n-th character
// of the result stands for the n-th of the text.
std::string Latin1Characters(std::string_view utf8);

// The length of the well-formed UTF-8 sequence at `at` and its code point;
// 0 when there is none there.
std::size_t Utf8Sequence(std::string_view utf8, std::size_t at, char32_t& code);

// How many characters a UTF-8 text holds, counted as Latin1Characters does.
std::size_t Utf8CharacterCount(std::string_view utf8);

}  // namespace records
