// Conversion between the record buffers' ISO-8859-1 text and the UTF-8 that
// the record files store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace records {

// Every ISO-8859-1 byte is one code point, so this cannot fail.
std::string Latin1ToUtf8(std::string_view latin1);

// Fails on malformed UTF-8 and on code points above U+00FF, which ISO-8859-1
// cannot hold.
std::optional<std::string> Utf8ToLatin1(std::string_view utf8);

}  // namespace records
