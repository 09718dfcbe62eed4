// `ampgen sample`: writes a sample data set into a data directory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ampgen::cli {

struct SampleOptions {
  std::string data;
  int employees = 24;
  std::uint32_t seed = 1;
  bool replace = false;
  bool verbose = false;  // --verbose: a failure's reason with the database's own words
};

// Refuses to write over files of the same names unless told to replace
// them; each file is written whole. The exit code.
int RunSample(const SampleOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ampgen::cli
