// The stand-in host loads the built module and calls it, as a user starts it.
#include <gtest/gtest.h>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Payhost, CallsTheModuleThroughItsVersionedEntryAndShowsTheResponse) {
  testsupport::TempDir dir;
  for (bool thread : {false, true}) {
    std::vector<std::string> argv{PAYHOST_PROGRAM, "--data", dir.path().string()};
    if (thread) argv.push_back("--thread");
    // The offscreen platform passes the host's display check on a machine without a display, and
    // the autoclose switch lets the entry procedure return with no user to close the window.
    const auto r = testsupport::RunCommand(argv, "", {"QT_QPA_PLATFORM=offscreen", "AMPGEN_AUTOCLOSE=1"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    if (!thread) {
      EXPECT_EQ("", r.err);  // none of Qt's notes about itself
    }
    // The line end after the 2 keeps a response such as 20 from matching.
    EXPECT_NE(std::string::npos, r.out.find("GLOBALRESPONSE  2\n")) << r.out;
    // The host pads names to 15 columns and adds a space, hence eight spaces after GLO_PATH.
    EXPECT_NE(std::string::npos, r.out.find("GLO_PATH        \"" + dir.with_slash() + "\"")) << r.out;
  }
}

TEST(Payhost, WithoutADisplayItSaysSoAndFails) {
  testsupport::TempDir dir;
  // Unsetting all three variables the host looks at makes the result independent of the
  // environment the tests run in.
  const auto r = testsupport::RunCommand({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                          PAYHOST_PROGRAM, "--data", dir.path().string()});
  EXPECT_EQ(1, r.exit_code);
  EXPECT_NE(std::string::npos, r.err.find("payhost: no display")) << r.err;
  EXPECT_EQ("", r.out);
}

TEST(Payhost, HelpNamesTheSwitchForUnattendedRuns) {
  const auto r = testsupport::RunCommand({PAYHOST_PROGRAM, "--help"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("AMPGEN_AUTOCLOSE=1")) << r.out;
}

TEST(Payhost, RefusesAMissingDataDirectoryOption) {
  const auto r = testsupport::RunCommand({PAYHOST_PROGRAM});
  // The code comes from CLI11's own parse error, so the test asks just for a failure.
  EXPECT_NE(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.err.find("--data")) << r.err;
}

}  // namespace
