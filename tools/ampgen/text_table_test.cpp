/*
 * Checks tables and wrapped text against the exact lines expected, mostly at widths on either side
 * of a change in the layout. The table tests go from plain alignment through a shrinking column to
 * columns left out and short titles, each adding one way of saving room. Names with accented
 * letters run through them, so that counting bytes instead of characters would break the expected
 * lines.
 */
#include "tools/ampgen/text_table.h"

#include <gtest/gtest.h>

namespace ampgen::cli {
namespace {

// "ACUÑA ÁLVAREZ" has 13 characters but 15 bytes in UTF-8, and the rule under the title must be 13
// long.
TEST(TextTable, AlignsColumnsByCharactersNotBytes) {
  TextTable table({{"Name", TextTable::Align::kLeft}, {"IBC", TextTable::Align::kRight}});
  table.AddRow({"PEÑA", "1,300,000"});
  table.AddRow({"ACUÑA ÁLVAREZ", "85,000"});
  EXPECT_EQ(
      "Name                 IBC\n"
      "-------------  ---------\n"
      "PEÑA           1,300,000\n"
      "ACUÑA ÁLVAREZ     85,000\n",
      table.Render());
}

// The full lines take 19 + 2 + 9 = 30 characters. At 20 the name gives up ten and is left with 9,
// its "…" included.
TEST(TextTable, ANarrowWidthShortensTheNamedColumnRatherThanWrap) {
  TextTable table({{"Name", TextTable::Align::kLeft}, {"IBC", TextTable::Align::kRight}});
  table.AddRow({"ACUÑA ÁLVAREZ ROCÍO", "1,300,000"});
  table.AddRow({"PEÑA", "85,000"});
  EXPECT_EQ(
      "Name             IBC\n"
      "---------  ---------\n"
      "ACUÑA ÁL…  1,300,000\n"
      "PEÑA          85,000\n",
      table.Render(20, 0));
  // Never narrower than a few characters, and then the lines themselves are
  // cut: none is wider than asked. Wide enough, nothing is cut.
  EXPECT_EQ("Name…\n----…\nACUÑ…\nPEÑA…\n", table.Render(5, 0));
  // 40 is more than the 30 needed, and a column is not stretched to fill the room.
  EXPECT_EQ(table.Render(), table.Render(40, 0));
}

// With the name at its narrowest, 8, all three columns take 8 + 2 + 9 + 2 + 6 = 27. So 30 keeps
// them all, while 25 costs the IBC; the name then gets 25 - 2 - 6 = 17. At 12 even name and
// difference, 16 together, are too wide, and both amounts go.
TEST(TextTable, LeavesOutColumnsInTheOrderGivenOnlyOnceTheShrunkColumnIsAtItsNarrowest) {
  TextTable table(
      {{"Name", TextTable::Align::kLeft}, {"IBC", TextTable::Align::kRight}, {"Diff.", TextTable::Align::kRight}});
  table.AddRow({"ACUÑA ÁLVAREZ ROCÍO", "1,300,000", "85,000"});
  const std::vector<std::size_t> order = {1, 2};
  const struct {
    std::size_t width;
    std::vector<std::string> left_out;
    std::string first_row;
  } cases[] = {
      {0, {}, "ACUÑA ÁLVAREZ ROCÍO  1,300,000  85,000"},
      {40, {}, "ACUÑA ÁLVAREZ ROCÍO  1,300,000  85,000"},
      {30, {}, "ACUÑA ÁLVA…  1,300,000  85,000"},  // cutting the name is enough
      {25, {"IBC"}, "ACUÑA ÁLVAREZ RO…  85,000"},  // the name gets back the room left
      {12, {"IBC", "Diff."}, "ACUÑA ÁLVAR…"},
      {5, {"IBC", "Diff."}, "ACUÑ…"},  // too narrow even for the name: the line is cut
  };
  for (const auto& c : cases) {
    const auto fitted = table.RenderFitting(c.width, 0, order);
    EXPECT_EQ(c.left_out, fitted.left_out) << c.width;
    // Skips two line ends, those of the header and the rule; with a single row, the rest of the
    // text is that row.
    const std::size_t row = fitted.text.find('\n', fitted.text.find('\n') + 1) + 1;
    EXPECT_EQ(c.first_row + "\n", fitted.text.substr(row)) << c.width << "\n" << fitted.text;
  }
}

// With the name at 8, the three columns need 28 under the long title and 24 under "Co.". At 26 the
// short title therefore saves the IBC, and the name gets the 10 that remain. At 20 both lose one
// column, and the long title fits without it, so it is kept.
TEST(TextTable, TakesTheShortTitlesOnlyWhereTheyKeepAColumnThatTheLongOnesCost) {
  TextTable table({{"Company", TextTable::Align::kLeft, "Co."},
                   {"Name", TextTable::Align::kLeft},
                   {"IBC", TextTable::Align::kRight}});
  table.AddRow({"01", "ACUÑA ÁLVAREZ ROCÍO", "1,300,000"});
  const struct {
    std::size_t width;
    std::vector<std::string> left_out;
    std::string header, first_row;
  } cases[] = {
      {40, {}, "Company  Name                       IBC", "01       ACUÑA ÁLVAREZ ROCÍO  1,300,000"},
      // The name gives way first, then the title, to keep the amount.
      {30, {}, "Company  Name              IBC", "01       ACUÑA ÁLV…  1,300,000"},
      {26, {}, "Co.  Name              IBC", "01   ACUÑA ÁLV…  1,300,000"},
      // Lost all the same: the title stays.
      {20, {"IBC"}, "Company  Name", "01       ACUÑA ÁLVA…"},
  };
  for (const auto& c : cases) {
    // The name, column 1, is the one that shrinks, and only the IBC may be left out.
    const auto fitted = table.RenderFitting(c.width, 1, {2});
    EXPECT_EQ(c.left_out, fitted.left_out) << c.width;
    const std::size_t rule = fitted.text.find('\n') + 1, row = fitted.text.find('\n', rule) + 1;
    EXPECT_EQ(c.header + "\n", fitted.text.substr(0, rule)) << c.width;
    EXPECT_EQ(c.first_row + "\n", fitted.text.substr(row)) << c.width << "\n" << fitted.text;
  }
}

// All on one line takes 9 + 1 + 10 + 1 + 5 = 26 characters, so 26 just fits and 25 breaks. At 12
// the second line is exactly full with its indent counted.
TEST(Wrapped, BreaksBetweenPiecesAndIndentsTheLinesAfterTheFirst) {
  const std::vector<std::string> pieces = {"Left out:", "IBC prev.,", "Diff."};
  EXPECT_EQ("Left out: IBC prev., Diff.\n", Wrapped(pieces, 0));
  EXPECT_EQ("Left out: IBC prev., Diff.\n", Wrapped(pieces, 26));
  EXPECT_EQ("Left out: IBC prev.,\n  Diff.\n", Wrapped(pieces, 25));
  EXPECT_EQ("Left out:\n  IBC prev.,\n  Diff.\n", Wrapped(pieces, 12));
}

// Covers both sides of the first comma, 999 and 1000, and negative numbers of six and nine digits,
// where no comma may follow the sign.
TEST(GroupedDigits, GroupsThousands) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-120000, "-120,000"},
      {1500000, "1,500,000"},
      {-999999999, "-999,999,999"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(text, GroupedDigits(value)) << value;
}

}  // namespace
}  // namespace ampgen::cli
