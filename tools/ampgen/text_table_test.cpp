#include "tools/ampgen/text_table.h"

#include <gtest/gtest.h>

namespace ampgen::cli {
namespace {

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
  // Never narrower than a few characters; wide enough, nothing is cut.
  EXPECT_EQ(0u, table.Render(5, 0).find("Name            IBC\n--------  ---------\nACUÑA Á…  1,300,000\n"))
      << table.Render(5, 0);
  EXPECT_EQ(table.Render(), table.Render(40, 0));
}

TEST(GroupedDigits, GroupsThousands) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},           {999, "999"},         {1000, "1,000"},
      {-120000, "-120,000"}, {1500000, "1,500,000"}, {-999999999, "-999,999,999"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(text, GroupedDigits(value)) << value;
}

}  // namespace
}  // namespace ampgen::cli
