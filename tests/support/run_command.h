// Runs a program with its arguments (no shell), giving it standard input and
// collecting what it writes.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
  int exit_code = -1;  // 128 + the signal when it was killed by one
  std::string out;
  std::string err;
  long peak_memory_kib = 0;  // the most memory the program held at once (its peak resident set)
};

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& extra_environment = {});

// Starts a program (no shell) with no input and its output thrown away, its
// errors too unless `keep_errors`, and returns at once: its process id, or -1
// when it could not be started. The caller waits for it or kills it.
int StartInBackground(const std::vector<std::string>& argv, bool keep_errors = false);

}  // namespace testsupport
