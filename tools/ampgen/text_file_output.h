// A text file written whole: the text goes into a temporary file beside the
// target, which takes the target's name only once all of it is on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ampgen::cli {

// The reason when the file could not be written; the target is then as it
// was. With `replace` false an existing target is refused.
std::optional<std::string> WriteTextFile(const std::string& target, std::string_view text, bool replace);

}  // namespace ampgen::cli
