// For the tests that run the built `ampgen` as a user would.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace ampgen::cli::testing {

inline testsupport::CommandResult Ampgen(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), AMPGEN_PROGRAM);
  return testsupport::RunCommand(args, input);
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CSV lines joined with the CRLF that export writes.
inline std::string Csv(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace ampgen::cli::testing
