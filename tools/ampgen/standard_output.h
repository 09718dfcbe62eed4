// The end of a command that writes its text to standard output.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace ampgen::cli {

// Whether a name given for a file to read or write stands for standard
// input or output: none given, or "-" (a file named so is "./-").
inline bool IsStandardStream(const std::string& name) { return name.empty() || name == "-"; }

// The exit code once the text is written: a failure of the command's own
// (`failure`, of `file`) is told on `err` after `prefix`. Standard output
// that could not take the text fails too; the program says so once, with
// the reason, when the command ends.
int StandardOutputOutcome(std::ostream& out, std::ostream& err, const std::string& prefix, const std::string& file,
                          const std::optional<std::string>& failure);

}  // namespace ampgen::cli
