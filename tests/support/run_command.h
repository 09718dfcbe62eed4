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
};

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& extra_environment = {});

}  // namespace testsupport
