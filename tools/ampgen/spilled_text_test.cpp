/*
 * Checks that SpilledText gives text back in order, whether it stayed in memory or went to the
 * temporary file, and that it reports a directory it cannot use. TMPDIR is read at the first
 * spill, so a TemporaryDirectoryIs must be alive while text is appended. ReadBack uses the text
 * up: a second reading finds nothing.
 */
#include "tools/ampgen/spilled_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace ampgen::cli {
namespace {

// Points $TMPDIR at `directory` while it lives.
class TemporaryDirectoryIs {
 public:
  explicit TemporaryDirectoryIs(const std::string& directory) {
    // Copied at once, since the setenv below may invalidate the pointer getenv gave.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", directory.c_str(), 1);
  }
  ~TemporaryDirectoryIs() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

std::string ReadBack(SpilledText& text) {
  std::string all;
  for (auto piece = text.Next(); !piece.empty(); piece = text.Next()) all += piece;
  return all;
}

std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + ",\"a, b\"\r\n";
  return text;
}

TEST(SpilledText, GivesBackWhatWasAppendedInOrderWhereverItWasKept) {
  struct Case {
    const char* name;
    std::size_t in_memory;
    int lines;
  };
  const Case cases[] = {
      {"nothing", 64, 0},
      {"all in memory", 1 << 20, 100},
      {"most of it in the file", 64, 5000},
      {"all but nothing in the file", 1, 100},
  };
  testsupport::TempDir dir;
  const TemporaryDirectoryIs tmpdir(dir.path().string());
  for (const auto& c : cases) {
    SpilledText text(c.in_memory);
    const std::string expected = Lines(c.lines);
    for (int i = 0; i < c.lines; ++i) text.Append("line " + std::to_string(i) + ",\"a, b\"\r\n");
    EXPECT_EQ(c.lines == 0, text.empty()) << c.name;
    // The file has no name: nothing of it shows in the directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
    EXPECT_EQ(expected, ReadBack(text)) << c.name;
    EXPECT_EQ(std::nullopt, text.failure()) << c.name;
    EXPECT_TRUE(text.Next().empty()) << c.name;  // read once
  }
}

TEST(SpilledText, SaysWhenItsTemporaryDirectoryCannotTakeTheText) {
  testsupport::TempDir dir;
  const std::string missing = dir.file("missing");
  const TemporaryDirectoryIs tmpdir(missing);
  SpilledText small(1 << 20);
  small.Append(Lines(10));
  EXPECT_EQ(Lines(10), ReadBack(small));  // never needed the directory
  EXPECT_EQ(std::nullopt, small.failure());

  SpilledText large(64);
  // Ten lines make 150 bytes, past the bound of 64, so this one append already tries to make the
  // file.
  large.Append(Lines(10));
  ASSERT_TRUE(large.failure().has_value());
  EXPECT_EQ("its rows cannot be put aside in " + missing + " while it is read: No such file or directory",
            *large.failure());
  large.Append(Lines(10));
  EXPECT_TRUE(large.Next().empty());  // nothing half given back
}

}  // namespace
}  // namespace ampgen::cli
