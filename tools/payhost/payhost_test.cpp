// The stand-in host loads the built module and calls it, as a user starts it.
#include <gtest/gtest.h>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Payhost, CallsTheModuleThroughItsVersionedEntryAndShowsTheResponse) {
  testsupport::TempDir dir;
  // The host calls the module on its main thread or, with --thread, on a new one; both have to
  // give the same result.
  for (bool thread : {false, true}) {
    std::vector<std::string> argv{PAYHOST_PROGRAM, "--data", dir.path().string()};
    if (thread) argv.push_back("--thread");
    // The offscreen platform satisfies the host's display check, and the autoclose switch lets the
    // call return without a user; without it the test would wait on an open window.
    const auto r = testsupport::RunCommand(argv, "", {"QT_QPA_PLATFORM=offscreen", "AMPGEN_AUTOCLOSE=1"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("", r.err);  // none of Qt's notes about itself, on either thread
    EXPECT_NE(std::string::npos, r.out.find("GLOBALRESPONSE  2\n")) << r.out;
    // The host ends the path in "/" before the module sees it, so what is shown is compared with
    // the slashed form.
    EXPECT_NE(std::string::npos, r.out.find("GLO_PATH        \"" + dir.with_slash() + "\"")) << r.out;
  }
}

TEST(Payhost, WithoutADisplayItSaysSoAndFails) {
  testsupport::TempDir dir;
  // env -u takes away the three variables the host looks at, so the result does not depend on the
  // desktop the tests are started from.
  const auto r = testsupport::RunCommand({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                          "QT_QPA_PLATFORM", PAYHOST_PROGRAM, "--data", dir.path().string()});
  EXPECT_EQ(1, r.exit_code);
  EXPECT_NE(std::string::npos, r.err.find("payhost: no display")) << r.err;
  EXPECT_EQ("", r.out);
}

TEST(Payhost, HelpNamesTheSwitchForUnattendedRuns) {
  const auto r = testsupport::RunCommand({PAYHOST_PROGRAM, "--help"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("AMPGEN_AUTOCLOSE=1")) << r.out;
}

// Usage errors exit 2, as the man page says, each with one line that
// names the program and one that points to the help.
TEST(Payhost, AWrongCommandLineExitsWithTwoAndSaysWhyAfterItsName) {
  // The host lowers the first letter of a parser message, since it follows "payhost: "; one that
  // starts with "--data" has no capital and stays as it is.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "payhost: --data is required\n"},
      {{"--data", "d", "--bogus"}, "payhost: the following argument was not expected: --bogus\n"},
      {{"--data"}, "payhost: --data: 1 required TEXT missing\n"},
      {{"--data", "d", "extra"}, "payhost: the following argument was not expected: extra\n"},
  };
  for (const auto& [args, said] : cases) {
    std::vector<std::string> argv{PAYHOST_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testsupport::RunCommand(argv);
    EXPECT_EQ(2, r.exit_code) << said;
    EXPECT_EQ(said + "Try 'payhost --help' for more information.\n", r.err);
    EXPECT_EQ("", r.out);
  }
}

TEST(Payhost, TheVersionWithItsCopyright) {
  for (const char* flag : {"--version", "-V"}) {
    const auto r = testsupport::RunCommand({PAYHOST_PROGRAM, flag});
    EXPECT_EQ(0, r.exit_code) << flag;
    EXPECT_EQ("payhost (ampgen) " AMPGEN_VERSION "\n" AMPGEN_COPYRIGHT "\n", r.out);
  }
}

// Output that standard output cannot take fails, said once with its reason.
TEST(Payhost, LostOutputIsAFailure) {
  testsupport::TempDir dir;
  // Help and version are written on the parser's way out, the last run's output by the listing of
  // the globals; both end in the same check of standard output.
  const std::vector<std::string> runs[] = {{"--help"}, {"--version"}, {"--data", dir.path().string()}};
  for (const auto& args : runs) {
    std::string line = "exec '" PAYHOST_PROGRAM "'";
    for (const auto& a : args) line += " '" + a + "'";
    // Writes to /dev/full fail for lack of space, which gives the reason expected below; the shell
    // is there to make the redirection.
    const auto r = testsupport::RunCommand({"/bin/sh", "-c", line + " >/dev/full"}, "",
                                           {"QT_QPA_PLATFORM=offscreen", "AMPGEN_AUTOCLOSE=1"});
    EXPECT_EQ(1, r.exit_code) << args[0];
    EXPECT_EQ("payhost: standard output cannot be written: No space left on device\n", r.err) << args[0];
  }
}

}  // namespace
