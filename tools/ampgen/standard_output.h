// The end of a command that writes its text to standard output.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace ampgen::cli {

// The exit code once the text is written: a failure of the command's own
// (`failure`, of `file`), or standard output that could not take the text,
// is told on `err` after `prefix`.
int StandardOutputOutcome(std::ostream& out, std::ostream& err, const std::string& prefix, const std::string& file,
                          const std::optional<std::string>& failure);

}  // namespace ampgen::cli
