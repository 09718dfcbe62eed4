// For tests: runs a program on a pseudo-terminal, as when a user starts it
// in a terminal window, typing the given replies when their cue appears.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ampgen::cli::testing {

struct TerminalResult {
  int exit_code = -1;
  std::string output;  // everything the terminal showed, typed replies echoed
};

// Each reply is typed once its cue has appeared in the output. The program
// is killed if it neither ends nor writes for ten seconds. `environment`
// holds NAME=VALUE settings that it runs with besides the test's own.
TerminalResult RunInTerminal(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& replies = {},
                             const std::vector<std::string>& environment = {});

}  // namespace ampgen::cli::testing
