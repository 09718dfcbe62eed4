/*
 * Compares ShownText's output with exact strings, first for whole texts, whose characters it
 * counts itself, then for a start passed with the length of the whole.
 */
#include "records/shown_text.h"

#include <gtest/gtest.h>

namespace records {
namespace {

// The piece is a string because one may take several bytes: "Ñ" is two in UTF-8.
std::string Times(std::size_t n, const std::string& piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ShownText, WritesOutWhatCouldActOnTheTerminalAndShowsOnlyTheStartOfALongText) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"a plain text", "PEÑA", "\"PEÑA\""},
      {"nothing", "", "\"\""},
      {"line breaks and a tab", "A\tB\r\nC", "\"A\\tB\\r\\nC\""},
      {"a terminal's escape", "\x1B[2J\x07", "\"\\x1B[2J\\x07\""},
      {"a delete", "\x7F", "\"\\x7F\""},
      {"a C1 control",
       "a\xC2\x9B"
       "31m",
       "\"a\\u009B31m\""},
      {"bytes that are no UTF-8", "bad \xC3 \xFF", "\"bad \\xC3 \\xFF\""},
      {"just short enough", Times(40, "A"), "\"" + Times(40, "A") + "\""},
      {"one character more", Times(41, "A"), "\"" + Times(40, "A") + "…\" (41 characters)"},
      {"cut between characters, not inside one", Times(50, "Ñ"), "\"" + Times(40, "Ñ") + "…\" (50 characters)"},
      {"escapes count as the character they stand for", Times(41, "\n"),
       "\"" + Times(40, "\\n") + "…\" (41 characters)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, ShownText(c.text)) << c.name;
}

TEST(ShownText, ShowsTheLengthOfTheWholeTextWhenOnlyItsStartIsAtHand) {
  EXPECT_EQ("\"ABC…\" (209715200 characters)", ShownText("ABC", 209715200));
  // The loop stops at 40 of the 60 characters at hand; the length reported is the 100 passed in.
  EXPECT_EQ("\"" + Times(40, "B") + "…\" (100 characters)", ShownText(Times(60, "B"), 100));
  // The start runs out at 3, well under the limit of 40, but 27 > 3 still brings the ellipsis.
  EXPECT_EQ("\"ABC…\" (27 characters)", ShownText("ABC", 27));
  // With 3 <= 3 nothing is left out, so only the closing quote follows.
  EXPECT_EQ("\"ABC\"", ShownText("ABC", 3));
}

}  // namespace
}  // namespace records
