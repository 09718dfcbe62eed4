// The progress that `copy` and `report --xlsx` draw on a terminal, run on a
// pseudo-terminal as a user runs them; without a terminal, none.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/program_test_support.h"
#include "tools/ampgen/terminal_session.h"

namespace ampgen::cli {
namespace {

// The percentages of the status lines drawn for `name`, in order.
std::vector<int> PercentagesDrawn(const std::string& output, const std::string& name) {
  std::vector<int> drawn;
  const std::string start = "\r" + name + "  [";
  for (std::size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1)) {
    const std::size_t end = output.find("%\x1b[K", at);
    if (end == std::string::npos) break;
    drawn.push_back(std::stoi(output.substr(end - 3, 3)));
  }
  return drawn;
}

TEST(TerminalProgress, CopyAndTheWorkbookDrawTheirProgressOnATerminalAndEndOnTheir100) {
  testsupport::TempDir dir;
  // Enough rows for the workbook to tell its progress twice on the way.
  constexpr int kRows = 10000;
  std::vector<records::AMP> rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back(testsupport::ClearedWithKey<records::AMP>("202401", std::to_string(10000000 + i)));
  const std::string file = dir.file("AMP.dat");
  testsupport::WriteRecords<records::AMP>(file, rows);

  std::vector<int> every_percent(101);
  std::iota(every_percent.begin(), every_percent.end(), 0);
  const struct {
    std::vector<std::string> args;
    std::string made;
    std::string said;
    std::vector<int> drawn;
  } cases[] = {
      {{"copy", file, dir.file("copy.dat")},
       dir.file("copy.dat"),
       dir.file("copy.dat") + ": 10000 records in the comparison format, copied from " + file,
       every_percent},
      // The workbook tells its rows written every 4,096 rows.
      {{"report", file, "--xlsx", dir.file("c.xlsx")},
       dir.file("c.xlsx"),
       dir.file("c.xlsx") + ": 10000 rows of " + file +
           " in the sheets Resumen, Solo anterior, Solo actual, Cambios, Comparación",
       {0, 40, 81, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{AMPGEN_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.emplace_back("--replace");
    const auto plain = testsupport::RunCommand(argv);
    EXPECT_EQ(0, plain.exit_code) << plain.err;
    EXPECT_EQ("", plain.err) << "no terminal, no progress";
    EXPECT_EQ(c.said + "\n", plain.out);

    const auto shown = testing::RunInTerminal(argv);
    EXPECT_EQ(0, shown.exit_code) << shown.output;
    EXPECT_EQ(c.drawn, PercentagesDrawn(shown.output, c.made)) << shown.output;
    // The line of the 100 % stays, and the command's own line follows it.
    EXPECT_TRUE(shown.output.ends_with("100%\x1b[K\r\n" + c.said + "\r\n")) << shown.output;

    // A terminal that knows no escape codes gets none: blanks erase instead.
    const auto dumb = testing::RunInTerminal(argv, {}, {"TERM=dumb"});
    EXPECT_EQ(0, dumb.exit_code) << dumb.output;
    EXPECT_EQ(std::string::npos, dumb.output.find('\x1b')) << dumb.output;
    EXPECT_NE(std::string::npos, dumb.output.find("\r" + c.made + "  [")) << dumb.output;
    EXPECT_TRUE(dumb.output.ends_with("100%\r\n" + c.said + "\r\n")) << dumb.output;
  }
}

}  // namespace
}  // namespace ampgen::cli
