// The command line itself: help for every command, and usage errors.
#include <gtest/gtest.h>

#include "tools/ampgen/program_test_support.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;

TEST(Usage, EveryCommandHasItsHelp) {
  // A case holds the arguments and one piece of text that the help has to contain; the rest of the
  // help can be reworded without breaking the test.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "Subcommands:"},
      {{"import", "--help"}, "ampgen import [OPTIONS] format CSV FILE"},
      {{"export", "--help"}, "ampgen export [OPTIONS] FILE"},
      {{"consolidate", "--help"}, "--previous"},
      {{"restore", "--help"}, "AMP.dat.anterior"},
      {{"sample", "--help"}, "--employees"},
      {{"report", "--help"}, "--csv"},
  };
  for (const auto& [args, expected] : cases) {
    const auto r = Ampgen(args);
    EXPECT_EQ(0, r.exit_code) << args[0];
    EXPECT_NE(std::string::npos, r.out.find(expected)) << r.out;
  }
}

TEST(Usage, TheVersionWithItsCopyright) {
  for (const char* flag : {"--version", "-V"}) {
    const auto r = Ampgen({flag});
    EXPECT_EQ(0, r.exit_code) << flag;
    // Adjacent string literals join into one, so this compares the whole output: an added line or
    // a missing final newline fails.
    EXPECT_EQ("ampgen " AMPGEN_VERSION "\n" AMPGEN_COPYRIGHT "\n", r.out);
  }
}

TEST(Usage, AWrongCommandLineExitsWithTwoAndSaysWhy) {
  // The first case has no arguments, which is why the failure messages below show the expected
  // text and not args[0].
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "a subcommand is required"},
      {{"merge"},
       "ampgen: no command \"merge\" (the commands: import, export, copy, consolidate, restore, sample, report)"},
      {{"import", "current"}, "CSV is required"},
      {{"import", "anterior", "a.csv", "a.dat"}, "anterior not in {current,previous,comparison}"},
      {{"export", "a.dat", "--unknown"}, "--unknown"},
      {{"sample", "--data", "d", "--employees", "0"}, "--employees"},
      {{"sample", "--data", "d", "--seed", "x"}, "--seed"},
      {{"report"}, "FILE is required"},
      {{"restore"}, "--data is required"},
      {{"report", "AMP.dat", "--csv", "--xlsx", "a.xlsx"}, "--csv excludes --xlsx"},
      {{"report", "AMP.dat", "--replace"}, "--replace requires --xlsx"},
  };
  for (const auto& [args, expected] : cases) {
    const auto r = Ampgen(args);
    EXPECT_EQ(2, r.exit_code) << expected;
    EXPECT_NE(std::string::npos, r.err.find(expected)) << r.err;
    // A script that captures standard output must not mistake an error for a result, so the
    // complaint goes to standard error alone.
    EXPECT_EQ("", r.out) << expected;
    // The program and the command, and where to read more.
    const std::string program = args.empty() || args[0] == "merge" ? "ampgen" : "ampgen " + args[0];
    // Position 0 means the message opens with the program: "ampgen import: " for {"import",
    // "current"}, but plain "ampgen: " for no arguments and for "merge", where no known command
    // was given.
    EXPECT_EQ(0u, r.err.find(program + ": ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Try '" + program + " --help' for more information.\n")) << r.err;
  }
}

}  // namespace
}  // namespace ampgen::cli
