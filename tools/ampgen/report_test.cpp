// `ampgen report` on a known comparison file, run as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support/record_files.h"
#include "tests/support/spanish_locale.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/program_test_support.h"
#include "tools/ampgen/text_table.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;
using testing::Csv;
using testing::WriteText;

// One row of each kind, over two periods, two companies and three branches.
const std::string kComparison =
    "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,SAL_BAS,IBC,TARIFA,COTIZ_OBL,DIAS_COT,IBC_N,"
    "TARIFA_N,COTIZ_OBL_N,DIAS_COT_N\n"
    "2024,01,01,002,01,79845123,C,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL,1300000,1300000,0,208000,0,1300000,16,208000,30\n"
    "2024,01,01,002,02,52111222,C,PEÑA GÓMEZ MARÍA,0,2100000,0,336000,0,0,0,0,0\n"
    "2024,01,01,003,01,41222333,C,NÚÑEZ DÍAZ RAÚL,1800000,0,0,0,0,1800000,16,288000,30\n"
    "2024,01,02,001,03,10101010,C,ACUÑA YÁÑEZ INÉS,2600000,2600000,0,416000,0,2840000,16,454400,30\n"
    "2024,02,01,002,01,79845123,C,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL,1300000,1300000,0,208000,0,1385000,16,221600,30\n";

// Each test gets a directory of its own that starts with two entries: amp.csv, the text of
// kComparison, and AMP.dat, made from it by the program's own import. The tests that count
// directory entries rely on this.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir.file("amp.csv"), kComparison);
    const auto r = Ampgen({"import", "comparison", dir.file("amp.csv"), file});
    // A fatal failure in SetUp makes googletest skip the test's body, so a broken import shows up
    // as itself and not as a report on a file that was never made.
    ASSERT_EQ(0, r.exit_code) << r.err;
  }
  // Must stay declared before file: members are initialised in the order of their declaration, and
  // file's initialiser calls dir.file().
  testsupport::TempDir dir;
  const std::string file = dir.file("AMP.dat");
};

TEST_F(ReportTest, FitsTheTerminalsWidthByShorteningTheNames) {
  const auto r = testsupport::RunCommand({AMPGEN_PROGRAM, "report", file}, "", {"COLUMNS=130"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  // The cut name takes nine columns: eight characters of PEÑA GÓMEZ MARÍA, then the ellipsis. The
  // two blanks on each side are the gaps between columns.
  EXPECT_NE(std::string::npos, r.out.find("  52111222  PEÑA GÓM…  ")) << r.out;
  std::size_t widest = 0;
  // The line that starts with "Comparison" carries the temporary directory's path, whose length
  // has nothing to do with the table, so it is not measured. DisplayWidth is used in place of
  // size() because Ñ and … take several bytes in UTF-8 but one column on the screen.
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    if (r.out.compare(at, 10, "Comparison") != 0) widest = std::max(widest, DisplayWidth(r.out.substr(at, end - at)));
  EXPECT_LE(widest, 130u);
}

// Per width, no line longer than it, and every amount column that is not in
// a table named in the line under that table; the tables of rows keep the
// differences longest. Without a terminal, or on a wide one, the report is
// the one a file gets.
TEST_F(ReportTest, FitsEveryLineToTheWidthAndSaysWhichAmountsItLeftOut) {
  // The reference text for the cases without notes. It comes from a run that sets no COLUMNS, so
  // the comparison below shows that a wide or unknown width changes nothing.
  const std::string whole = Ampgen({"report", file}).out;
  const char* const amounts[] = {"IBC prev.", "IBC curr.", "IBC diff.", "Contr. prev.", "Contr. curr.", "Contr. diff."};
  // The four tables are the totals and one for each kind of difference. The full totals table is
  // 97 columns wide (81 of content and eight gaps of two), which is why it loses columns at 80 but
  // not at 100, where only the three tables of rows have notes. An empty totals_note means that
  // its text is not compared.
  const struct {
    std::size_t width;
    int notes;                                 // tables with columns left out, of four
    std::string totals_note;                   // what the totals table left out, unwrapped
    std::vector<std::string> row_tables_keep;  // of the amounts, at least
  } cases[] = {
      {60,
       4,
       "Left out to fit 60 columns: IBC prev., Contr. prev., Contr. curr. (--csv shows every column)",
       {"IBC diff."}},
      {80, 4, "Left out to fit 80 columns: Contr. prev. (--csv shows every column)", {"IBC diff.", "Contr. diff."}},
      {100, 3, "", {"IBC diff.", "Contr. diff."}},
      {200, 0, "", {amounts, amounts + 6}},
      {0, 0, "", {amounts, amounts + 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    // Width 0 is passed as an empty COLUMNS, which has to act like no width at all and give the
    // whole report.
    const auto r = testsupport::RunCommand({AMPGEN_PROGRAM, "report", file}, "",
                                           {"COLUMNS=" + (c.width == 0 ? std::string() : std::to_string(c.width))});
    ASSERT_EQ(0, r.exit_code) << r.err;
    if (c.notes == 0) {
      EXPECT_EQ(whole, r.out);
    }
    int notes = 0;
    std::size_t at = 0;
    // Cuts the output into sections at the blank lines. The last section has no blank line after
    // it, so its end is set to the end of the text; at then moves past that end and both halves of
    // the condition fail.
    for (std::size_t end; (end = r.out.find("\n\n", at)) != std::string::npos || at < r.out.size(); at = end + 2) {
      if (end == std::string::npos) end = r.out.size();
      const std::string section = r.out.substr(at, end - at);
      std::string header, note;
      for (std::size_t line_at = 0, line_end; line_at < section.size(); line_at = line_end + 1) {
        if ((line_end = section.find('\n', line_at)) == std::string::npos) line_end = section.size();
        const std::string line = section.substr(line_at, line_end - line_at);
        // The path is exempt only where it has a line to itself; a line that holds the path and
        // other words still has to fit.
        if (c.width > 0 && line != file) {
          EXPECT_LE(DisplayWidth(line), c.width) << line;
        }
        if (line.starts_with("Period ")) header = line;
        // Joins a wrapped note into one line again. A continuation line starts with two blanks,
        // and substr(1) drops one of them so that the other separates the words. Requiring a note
        // to have begun keeps other indented lines out of it.
        if (line.starts_with("Left out ")) note = line;
        else if (!note.empty() && line.starts_with("  ")) note += line.substr(1);
      }
      // The opening section, with the file's name and the legend, has no table and so nothing to
      // check.
      if (header.empty()) continue;
      notes += note.empty() ? 0 : 1;
      // The two conditions must differ, so each amount is in exactly one place. At 60 columns "IBC
      // prev." is missing from the totals header and must be in its note; a column that is in
      // both, or in neither, fails.
      for (const char* title : amounts)
        EXPECT_NE(header.find(title) == std::string::npos, note.find(title) == std::string::npos)
            << title << " is in the table or said to be left out:\n"
            << section;
      if (section.starts_with("Totals") && !c.totals_note.empty()) {
        EXPECT_EQ(c.totals_note, note);
      }
      // Only the tables of rows have a Name column, so this passes over the totals table, which
      // follows a different order of leaving out: at 60 columns it keeps "Contr. diff.", which the
      // tables of rows need not.
      if (header.find(" Name") != std::string::npos) {
        for (const auto& title : c.row_tables_keep) {
          EXPECT_NE(std::string::npos, header.find(title)) << section;
        }
      }
    }
    // Comparing the count as well catches a table that leaves out columns at a width where it
    // should fit, which the checks on each section would accept.
    EXPECT_EQ(c.notes, notes) << r.out;
  }
}

// The columns of a header line, two blanks or more apart.
std::vector<std::string> Titles(const std::string& header) {
  std::vector<std::string> titles;
  // A single blank belongs to a title, so "IBC prev." stays whole. Where the gap is wider than two
  // blanks, as in "Period   Company", find_first_not_of skips the rest of it. A line without text
  // gives no titles.
  for (std::size_t at = header.find_first_not_of(' '); at != std::string::npos;) {
    std::size_t end = header.find("  ", at);
    titles.push_back(header.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // Setting at to npos after the last title ends the loop, and so does a line that ends in
    // blanks.
    at = end == std::string::npos ? end : header.find_first_not_of(' ', end);
  }
  return titles;
}

// On a terminal narrower than the differences, in either language: no line
// wider than it (the path aside), and in each table of rows, the
// differences go last of what may go: while a table shows any other
// amount, or the name, the service or the branch, it shows both
// differences, and at 30 columns still one, the company gone before it.
TEST_F(ReportTest, OnANarrowTerminalTheTablesOfRowsKeepTheDifferencesLongest) {
  // The titles to look for depend on the language. The document column marks a table of rows;
  // the_rest lists both the long and the short form of a title, such as "Service" and "Svc.",
  // because a narrow table may use either. Period and company are not in it, so the test does not
  // tie them to the second difference.
  const struct {
    std::string language;
    std::vector<std::string> environment;
    std::string document;
    std::vector<std::string> differences, the_rest;
  } languages[] = {
      {"English",
       {"LC_ALL=C.UTF-8", "LANGUAGE="},
       "Document",
       {"IBC diff.", "Contr. diff."},
       {"Name", "Service", "Svc.", "Branch", "Br.", "IBC prev.", "IBC curr.", "Contr. prev.", "Contr. curr."}},
      {"Spanish",
       testsupport::SpanishEnvironment(),
       "Documento",
       {"IBC dif.", "Cotiz. dif."},
       {"Nombre", "Servicio", "Serv.", "Sucursal", "Suc.", "IBC ant.", "IBC act.", "Cotiz. ant.", "Cotiz. act."}},
  };
  for (const auto& l : languages) {
    for (const std::size_t width : {30, 40, 50, 60, 80}) {
      SCOPED_TRACE(l.language + " at " + std::to_string(width));
      // A copy for each width, so that one run's COLUMNS does not pile up on the next one's.
      auto environment = l.environment;
      environment.push_back("COLUMNS=" + std::to_string(width));
      const auto r = testsupport::RunCommand({AMPGEN_PROGRAM, "report", file}, "", environment);
      ASSERT_EQ(0, r.exit_code) << r.err;
      int row_tables = 0;
      for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        // The comparison file's path alone may be wider: it is never cut.
        if (line != file) {
          EXPECT_LE(DisplayWidth(line), width) << line;
        }
        const auto titles = Titles(line);
        // Every line is split, but only a header has a cell that is exactly the document title.
        // The totals table has no such column and is passed over too.
        if (std::find(titles.begin(), titles.end(), l.document) == titles.end()) continue;
        ++row_tables;
        // Compares whole titles; a search in the line's text could match part of a longer title or
        // a word elsewhere.
        const auto has = [&](const std::string& t) {
          return std::find(titles.begin(), titles.end(), t) != titles.end();
        };
        // The first difference has to be there at all five widths, 30 columns included.
        EXPECT_TRUE(has(l.differences[0])) << line;  // at 40 columns still
        const bool any_other = std::any_of(l.the_rest.begin(), l.the_rest.end(), has);
        if (any_other) {
          // The second difference may be missing only once all of the_rest is gone. For example, a
          // table with "Br." and "IBC diff." but no "Contr. diff." fails.
          EXPECT_TRUE(has(l.differences[1])) << line;
        }
      }
      // Without this count the loop would pass on output in which no header was recognised. Three
      // is one table for each kind of difference, so the document column must survive at every
      // width.
      EXPECT_EQ(3, row_tables) << r.out;
    }
  }
}

TEST_F(ReportTest, ShowsTotalsPerPeriodAndCompanyThenTheRowsThatDifferByKind) {
  const auto r = Ampgen({"report", file});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("", r.err);
  // The first row of the input has the same IBC and contribution on both sides, so it is in no
  // list although its rate and days differ, but it does count in the totals: for 2024-01, company
  // 01, 1,300,000 + 2,100,000 + 0 gives 3,400,000 before and 1,300,000 + 0 + 1,800,000 gives
  // 3,100,000 now. Each table sizes its columns to its own values, so "IBC diff." is one column
  // wider where -2,100,000 stands.
  EXPECT_EQ(
      "Comparison file " + file +
          ": 5 rows\n"
          "IBC: contribution base income; Contr.: mandatory contribution; diff.: current less previous\n"
          "\n"
          "Totals per period and company\n"
          "Period   Company  Rows  IBC prev.  IBC curr.  IBC diff.  Contr. prev.  Contr. curr.  Contr. diff.\n"
          "-------  -------  ----  ---------  ---------  ---------  ------------  ------------  ------------\n"
          "2024-01  01          3  3,400,000  3,100,000   -300,000       544,000       496,000       -48,000\n"
          "2024-01  02          1  2,600,000  2,840,000    240,000       416,000       454,400        38,400\n"
          "2024-02  01          1  1,300,000  1,385,000     85,000       208,000       221,600        13,600\n"
          "\n"
          "Only in the previous format: 1 row\n"
          "Period   Company  Branch  Service  Document  Name              IBC prev.  IBC curr.   IBC diff.  Contr. "
          "prev."
          "  Contr. curr.  Contr. diff.\n"
          "-------  -------  ------  -------  --------  ----------------  ---------  ---------  ----------  "
          "------------"
          "  ------------  ------------\n"
          "2024-01  01       002     02       52111222  PEÑA GÓMEZ MARÍA  2,100,000          0  -2,100,000       "
          "336,000"
          "             0      -336,000\n"
          "\n"
          "Only in the current format: 1 row\n"
          "Period   Company  Branch  Service  Document  Name             IBC prev.  IBC curr.  IBC diff.  Contr. prev."
          "  Contr. curr.  Contr. diff.\n"
          "-------  -------  ------  -------  --------  ---------------  ---------  ---------  ---------  ------------"
          "  ------------  ------------\n"
          "2024-01  01       003     01       41222333  NÚÑEZ DÍAZ RAÚL          0  1,800,000  1,800,000             0"
          "       288,000       288,000\n"
          "\n"
          "Changed between the formats: 2 rows\n"
          "Period   Company  Branch  Service  Document  Name                      IBC prev.  IBC curr.  IBC diff."
          "  Contr. prev.  Contr. curr.  Contr. diff.\n"
          "-------  -------  ------  -------  --------  ------------------------  ---------  ---------  ---------"
          "  ------------  ------------  ------------\n"
          "2024-01  02       001     03       10101010  ACUÑA YÁÑEZ INÉS          2,600,000  2,840,000    240,000"
          "       416,000       454,400        38,400\n"
          "2024-02  01       002     01       79845123  MUÑOZ ÁLVAREZ JOSÉ ÁNGEL  1,300,000  1,385,000     85,000"
          "       208,000       221,600        13,600\n",
      r.out);
}

TEST_F(ReportTest, WritesTheSameAsCsvForASpreadsheet) {
  const auto r = Ampgen({"report", file, "--csv"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  // Totals and rows share one header: a total leaves the branch, service, document and name empty,
  // and a listed row leaves ROWS empty. Amounts have no thousands separators, and the period is
  // split into ANO and MES.
  EXPECT_EQ(
      Csv({
          "KIND,ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,APELL_NOMB,ROWS,IBC,IBC_N,IBC_DIFF,COTIZ_OBL,"
          "COTIZ_OBL_N,COTIZ_OBL_DIFF",
          "total,2024,01,01,,,,,3,3400000,3100000,-300000,544000,496000,-48000",
          "total,2024,01,02,,,,,1,2600000,2840000,240000,416000,454400,38400",
          "total,2024,02,01,,,,,1,1300000,1385000,85000,208000,221600,13600",
          "only previous,2024,01,01,002,02,52111222,PEÑA GÓMEZ MARÍA,,2100000,0,-2100000,336000,0,-336000",
          "only current,2024,01,01,003,01,41222333,NÚÑEZ DÍAZ RAÚL,,0,1800000,1800000,0,288000,288000",
          "changed,2024,01,02,001,03,10101010,ACUÑA YÁÑEZ INÉS,,2600000,2840000,240000,416000,454400,38400",
          "changed,2024,02,01,002,01,79845123,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL,,1300000,1385000,85000,208000,221600,13600",
      }),
      r.out);
}

// What is in the workbook is read back by a spreadsheet reader in
// comparison_workbook_test.py; here, what becomes of the file written.
TEST_F(ReportTest, WritesAWorkbookOverAnExistingOneOnlyWithReplace) {
  const std::string workbook = dir.file("comparacion.xlsx");
  const auto first = Ampgen({"report", file, "--xlsx", workbook});
  ASSERT_EQ(0, first.exit_code) << first.err;
  EXPECT_EQ(
      workbook + ": 5 rows of " + file + " in the sheets Resumen, Solo anterior, Solo actual, Cambios, Comparación\n",
      first.out);
  EXPECT_EQ("PK", testing::ReadText(workbook).substr(0, 2));  // a zip container

  // Plain text in the workbook's place makes any write visible: the refused run must leave "kept"
  // as it is, and the run with --replace must bring back the zip signature.
  WriteText(workbook, "kept");
  const auto again = Ampgen({"report", file, "--xlsx", workbook});
  EXPECT_EQ(1, again.exit_code);
  EXPECT_EQ("ampgen report: " + workbook + ": already exists (give --replace to write over it)\n", again.err);
  EXPECT_EQ("kept", testing::ReadText(workbook));

  const auto replaced = Ampgen({"report", file, "--xlsx", workbook, "--replace"});
  EXPECT_EQ(0, replaced.exit_code) << replaced.err;
  EXPECT_EQ("PK", testing::ReadText(workbook).substr(0, 2));
  EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(dir.path()), {}))  // amp.csv, AMP.dat, the workbook
      << "no temporary file is left beside it";
}

TEST_F(ReportTest, AWorkbookThatCannotBeWrittenLeavesNothing) {
  // Two cases give --replace, to show that it does not lift the refusal to write over the
  // comparison file itself or over a directory. The last one fails on the input, before any
  // workbook exists.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"report", file, "--xlsx", file, "--replace"}, file + ": is the comparison file itself"},
      {{"report", file, "--xlsx", dir.file("none/c.xlsx")},
       dir.file("none/c.xlsx") + ": cannot be created: No such file or directory"},
      {{"report", file, "--xlsx", dir.path().string(), "--replace"},
       dir.path().string() + ": exists and is not a plain file"},
      {{"report", dir.file("AMN.dat"), "--xlsx", dir.file("c.xlsx")}, dir.file("AMN.dat") + ": does not exist"},
  };
  for (const auto& [args, reason] : cases) {
    const auto r = Ampgen(args);
    EXPECT_EQ(1, r.exit_code) << reason;
    EXPECT_EQ("ampgen report: " + reason + "\n", r.err);
    EXPECT_EQ("", r.out);
  }
  EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir.path()), {}))  // amp.csv and AMP.dat
      << "nothing written";
  // The first case named the comparison file as its own target, so reading it once more shows that
  // its content survived the refusal.
  const auto still = Ampgen({"report", file, "--csv"});
  EXPECT_EQ(0, still.exit_code) << "the comparison file is as it was: " << still.err;
}

TEST(Report, SaysSoWhenNothingDiffersOrTheFileIsEmpty) {
  testsupport::TempDir dir;
  // IBC and IBC_N are both 5, so the row counts but does not differ. The other columns are simply
  // absent from the CSV, which the import accepts.
  WriteText(dir.file("same.csv"), "ANO,MES,IBC,IBC_N\n2024,01,5,5\n");
  ASSERT_EQ(0, Ampgen({"import", "comparison", dir.file("same.csv"), dir.file("same.dat")}).exit_code);
  const auto same = Ampgen({"report", dir.file("same.dat")});
  EXPECT_EQ(0, same.exit_code) << same.err;
  EXPECT_NE(std::string::npos, same.out.find("\nNo row differs between its previous and current values.\n"))
      << same.out;

  testsupport::WriteRecords<records::AMP>(dir.file("empty.dat"), {});
  const auto empty = Ampgen({"report", dir.file("empty.dat")});
  EXPECT_EQ(0, empty.exit_code) << empty.err;
  // With no rows the first line is the whole output: no legend, no tables, and not the sentence
  // that no row differs.
  EXPECT_EQ("Comparison file " + dir.file("empty.dat") + ": 0 rows\n", empty.out);
}

TEST(Report, RefusesWhatIsNotAComparisonFile) {
  testsupport::TempDir dir;
  testsupport::WriteRecords<records::AMN>(dir.file("amn01002.dat"), {});
  WriteText(dir.file("notes.txt"), "hello");
  // AMP.dat is never created here. The other two exist and are refused for their content: one
  // holds records of another format, the other is no record file.
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("AMP.dat"), "does not exist"},
      {dir.file("amn01002.dat"), "is a current-format file (AMN), not a comparison file (AMP)"},
      {dir.file("notes.txt"), "is not a record file"},
  };
  for (const auto& [file, reason] : cases) {
    const auto r = Ampgen({"report", file});
    EXPECT_EQ(1, r.exit_code) << file;
    EXPECT_EQ("ampgen report: " + file + ": " + reason + "\n", r.err);
    EXPECT_EQ("", r.out);
  }
}

// `rows` rows over two months: one in three only previous, one only
// current, one changed; the name of the file written.
std::string WriteRowsOfEveryKind(const testsupport::TempDir& dir, const std::string& name, int rows) {
  std::vector<records::AMP> all;
  for (int i = 0; i < rows; ++i) {
    auto r = testsupport::Cleared<records::AMP>();
    r.ANO = "2024";
    // The months alternate, so the file is not in order of period and the report has to bring the
    // rows of a month together.
    r.MES = i % 2 == 0 ? "01" : "02";
    r.EMP_SS = "01";
    r.SUCURSAL = "002";
    r.SERVICIO = "01";
    r.DOCTO_IDENT = std::to_string(10000000 + i);
    r.APELL_NOMB = "APELLIDO APELLIDO NOMBRE " + std::to_string(i);
    // The remainder decides the kind: 0 sets only IBC (only previous), 1 sets only IBC_N (only
    // current), 2 sets both, which then differ by 100,000 (changed). Row 5, for instance, has
    // 1,000,005 and 1,100,005.
    if (i % 3 != 1) testsupport::SetPacked(r.IBC, 1000000 + i);
    if (i % 3 != 0) testsupport::SetPacked(r.IBC_N, 1100000 + i);
    all.push_back(r);
  }
  testsupport::WriteRecords<records::AMP>(dir.file(name), all);
  return dir.file(name);
}

// More rows than the report keeps in memory: the rest wait in a temporary
// file, and come out in their order all the same.
TEST(Report, ListsTheRowsOfALargeFileByKindInTheirOrder) {
  testsupport::TempDir dir;
  constexpr int kRows = 30000;
  const std::string file = WriteRowsOfEveryKind(dir, "AMP.dat", kRows);
  // TMPDIR is the test's own directory, so a temporary file left behind would show in the count at
  // the end.
  const auto r = testsupport::RunCommand({AMPGEN_PROGRAM, "report", file, "--csv"}, "", {"TMPDIR=" + dir.file("")});
  ASSERT_EQ(0, r.exit_code) << r.err;
  std::string expected;
  const char* const kinds[] = {"only previous", "only current", "changed"};
  // Builds the expected order: by kind, then by month, then as in the file. Even i are month 01
  // and odd i month 02, so starting at month and stepping by 2 visits one month's rows.
  for (int kind = 0; kind < 3; ++kind) {
    for (const int month : {0, 1}) {
      for (int i = month; i < kRows; i += 2) {
        if (i % 3 != kind) continue;
        // An amount that was never set is reported as 0. Row 4 is kind 1, so its line ends in
        // 0,1100004,1100004 and then three zeros for the contributions.
        const long ibc = kind == 1 ? 0 : 1000000 + i, ibc_n = kind == 0 ? 0 : 1100000 + i;
        expected += std::string(kinds[kind]) + ",2024," + (month == 0 ? "01" : "02") + ",01,002,01," +
                    std::to_string(10000000 + i) + ",APELLIDO APELLIDO NOMBRE " + std::to_string(i) + ",," +
                    std::to_string(ibc) + "," + std::to_string(ibc_n) + "," + std::to_string(ibc_n - ibc) +
                    ",0,0,0\r\n";
      }
    }
  }
  const std::size_t rows_at = r.out.find("\r\nonly previous,") + 2;
  // Adding 2 steps over the line break before the first row. If nothing was found, npos + 2 wraps
  // round to 1, and taking 2 away again gives npos, so the check still works.
  ASSERT_NE(std::string::npos, rows_at - 2);
  // Comparing inside EXPECT_TRUE keeps a failure to the short message; EXPECT_EQ would print both
  // texts of 30,000 lines.
  EXPECT_TRUE(r.out.substr(rows_at) == expected) << "the rows after the totals differ";
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()), {})) << "nothing left behind";
}

TEST(Report, SaysSoWhenItsTemporaryDirectoryCannotTakeTheRows) {
  testsupport::TempDir dir;
  // As many rows as in the test above, enough to need the temporary file. The directory named by
  // missing is never created.
  const std::string file = WriteRowsOfEveryKind(dir, "AMP.dat", 30000), missing = dir.file("missing");
  for (const std::string form : {"", "--csv"}) {
    std::vector<std::string> args{AMPGEN_PROGRAM, "report", file};
    if (!form.empty()) args.push_back(form);
    const auto r = testsupport::RunCommand(args, "", {"TMPDIR=" + missing});
    EXPECT_EQ(1, r.exit_code) << form;
    EXPECT_EQ("ampgen report: " + file + ": its rows cannot be put aside in " + missing +
                  " while it is read: No such file or directory\n",
              r.err);
    // The failure has to come before the first line is printed, in the table form as well as in
    // CSV, so a reader never gets a partial report.
    EXPECT_EQ("", r.out) << "nothing half written";
  }
}

// The report holds no row: its peak memory on a file of many differing rows
// is that on a file of few. Measured by /usr/bin/time, a process of its own
// that adds nothing to the peak (a child forked from this test would count
// the test's memory as its own). AddressSanitizer's quarantine, which keeps
// what is freed, is turned off for the run so that memory freed is reused.
TEST(Report, TakesNoMoreMemoryForManyDifferingRowsThanForFew) {
  testsupport::TempDir dir;
  const std::string few = WriteRowsOfEveryKind(dir, "few.dat", 300),
                    many = WriteRowsOfEveryKind(dir, "many.dat", 40000);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set for the run are kept, joined to the new one by a colon, the separator that
  // ASAN_OPTIONS uses.
  const std::string no_quarantine =
      "ASAN_OPTIONS=" + std::string(asan == nullptr ? "" : std::string(asan) + ":") + "quarantine_size_mb=0";
  auto peak_kib = [&](const std::string& file, const std::string& form) {
    std::vector<std::string> args{"/usr/bin/time", "-f", "%M", AMPGEN_PROGRAM, "report", file};
    if (!form.empty()) args.push_back(form);
    const auto r = testsupport::RunCommand(args, "", {no_quarantine});
    // EXPECT and not ASSERT: googletest's fatal assertions return without a value, which a lambda
    // that returns a number does not allow.
    EXPECT_EQ(0, r.exit_code) << r.err;
    // time writes the peak in KiB as the last line of standard error. Searching from size - 2
    // skips the final newline and finds the one before that line; when there is none, npos + 1 is
    // 0 and the text is read from its start.
    return std::atol(r.err.substr(r.err.find_last_of('\n', r.err.size() - 2) + 1).c_str());
  };
  // Held whole, the rows of the larger file took some 1.5 kB each.
  constexpr long kMostKiB = 12 * 1024;
  for (const std::string form : {"", "--csv"}) {
    // Taking the difference cancels what the program needs for any file. At 1.5 kB a row, 39,700
    // more rows would add nearly 60 MB, far above the limit of 12,288 KiB.
    const long grown = peak_kib(many, form) - peak_kib(few, form);
    EXPECT_LT(grown, kMostKiB) << "report " << form << " grew by " << grown << " KiB for 39,700 more rows";
  }
}

}  // namespace
}  // namespace ampgen::cli
