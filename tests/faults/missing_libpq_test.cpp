// Without libpq on the machine: every command on files runs as ever and
// never asks for it, and a name on a server is refused with that reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

constexpr const char* kAsked = "[libpq asked for]";

testsupport::CommandResult WithoutLibpq(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {AMPGEN_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // A preloaded library comes before the sanitizers' runtime, which would
  // otherwise refuse to start.
  return testsupport::RunCommand(
      argv, "",
      {"LD_PRELOAD=" WITHOUT_LIBPQ_LIBRARY, "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"});
}

TEST(MissingLibpq, FilesNeedItNeverAndAServerNameIsRefusedWithThatReason) {
  testsupport::TempDir dir;
  const std::vector<std::vector<std::string>> on_files = {
      {"--version"},
      {"sample", "--data", dir.path().string(), "--employees", "3"},
      {"consolidate", "--data", dir.path().string(), "--keep", dir.file("amn01002.dat")},
      {"export", dir.file("AMP.dat"), "-o", dir.file("AMP.csv")},
  };
  for (const auto& args : on_files) {
    SCOPED_TRACE(args.front());
    const auto r = WithoutLibpq(args);
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find(kAsked));
  }
  const auto r = WithoutLibpq({"export", "postgresql:///nowhere/place/AMP.dat"});
  EXPECT_NE(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.err.find(kAsked));
  EXPECT_NE(std::string::npos, r.err.find("libpq")) << r.err;
}

}  // namespace
}  // namespace faults
