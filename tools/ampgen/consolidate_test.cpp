// `ampgen consolidate`, run as a user runs it: the batch run of "Procesar
// Marcados" over files in a temporary directory, and its guard on a place
// of the test server too.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tools/ampgen/program_test_support.h"
#include "tools/ampgen/terminal_session.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;
using testing::Csv;
using testing::ReadText;
using testing::WriteText;

// Company 01, branch 002 by the name. Passed over: case 01 and a blank
// before the zero. The month is written three ways.
const std::string kPrevious =
    "ANO_P,MES_P,SERVICIO,CASO,APELLIDO,NOMBRE,DOCTO_IDENT,IBC,VALOR\n"
    "2024,\" 3\",01,00,PEÑA ÁLVAREZ,JOSÉ ÁNGEL,79845123,1300000,208000\n"
    "2024,\"3 \",01,01,PEÑA ÁLVAREZ,JOSÉ ÁNGEL,79845123,500000,80000\n"
    "2024,03,02,0,NÚÑEZ DÍAZ,MARÍA,52111222,2100000,336000\n"
    "2024,03,02,\" 0\",GÓMEZ,LUIS,41000111,900000,144000\n"
    "2024,03,03,00,ACUÑA YÁÑEZ,INÉS,10101010,2600000,416000\n";
// The same employees, one of them with another base income, one new.
const std::string kCurrent =
    "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,DIAS_COT,SAL_BAS,IBC,TARIFA,COTIZ_OBL\n"
    "2024,03,01,002,01,79845123,C,PEÑA ÁLVAREZ JOSÉ ÁNGEL,30,1300000,1300000,16,208000\n"
    "2024,03,01,002,02,52111222,C,NÚÑEZ DÍAZ MARÍA,30,2100000,2340000,16,374400\n"
    "2024,03,01,002,01,33000999,C,OSPINA RUBÉN,15,1800000,900000,16,144000\n";

// The header of an exported comparison: the previous values under the plain names, the current
// ones under the names ending in _N. It has no newline of its own, so a test that writes it as a
// whole CSV file adds one.
const std::string kComparisonHeader =
    "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,SAL_BAS,IBC,TARIFA,COTIZ_OBL,DIAS_COT,IBC_N,"
    "TARIFA_N,COTIZ_OBL_N,DIAS_COT_N";

// Gives each test a fresh directory with the same month in both formats and no comparison file
// yet. The tests run the program itself and judge it by its exit code, its two outputs and the
// comparison exported as CSV.
class ConsolidateTest : public ::testing::Test {
 protected:
  // A fatal failure in either import keeps GoogleTest from running the test's body, so no test
  // goes on without its input files.
  void SetUp() override {
    Import("previous", kPrevious, previous);
    Import("current", kCurrent, current);
  }
  void Import(const char* format, const std::string& csv, const std::string& file) {
    WriteText(dir.file("in.csv"), csv);
    const auto r = Ampgen({"import", format, dir.file("in.csv"), file, "--replace"});
    ASSERT_EQ(0, r.exit_code) << r.err;
  }
  // The whole comparison as CSV, for comparing before and after a run. It uses EXPECT because
  // ASSERT returns without a value and so cannot stand in a function that returns a string.
  std::string Comparison() {
    const auto r = Ampgen({"export", dir.file("AMP.dat")});
    EXPECT_EQ(0, r.exit_code) << r.err;
    return r.out;
  }

  // Must stay the first member: the paths below are made from it, and members are initialised in
  // the order of their declaration.
  testsupport::TempDir dir;
  const std::string data = dir.path().string();  // without its "/": the tool adds it
  // The name matters: after "amv" come the company, 01, and the branch, 002, which the records of
  // the previous format do not carry themselves.
  const std::string previous = dir.file("amv01002.dat");
  const std::string current = dir.file("amn01002.dat");
};

TEST_F(ConsolidateTest, APreviousAndACurrentRunAnsweringKeepFillBothSetsOfColumns) {
  const auto first = Ampgen({"consolidate", "--data", data, "--previous", previous});
  ASSERT_EQ(0, first.exit_code) << first.err;
  // Of the five records, the case 01 and the zero with a blank before it are passed over, which
  // leaves three.
  EXPECT_EQ("1 file done, 0 failed; 5 records read, 3 taken; 3 rows added, 0 updated\n", first.out);
  EXPECT_EQ("", first.err);  // no comparison file yet: no question

  const auto second = Ampgen({"consolidate", "--data", data, "--keep", current});
  ASSERT_EQ(0, second.exit_code) << second.err;
  // Documents 79845123 and 52111222 have rows from the first run and are updated; 33000999 is new
  // and is added. The row of 10101010 is not touched.
  EXPECT_EQ("1 file done, 0 failed; 3 records read, 3 taken; 1 row added, 2 updated\n", second.out);
  // An answer given by option does not silence the question: it is still printed, with the answer
  // after it.
  EXPECT_EQ("ampgen consolidate: Generated files exist - delete them? (" + dir.file("AMP.dat") +
                " has 3 rows; a copy will be kept in AMP.dat.anterior) No\n",
            second.err);

  // Rows come in key order, so the two of service 01 stand first, by document. The previous format
  // has no rate or days, hence the zeros in the plain TARIFA and DIAS_COT; the salary comes from
  // the current format.
  EXPECT_EQ(Csv({
                kComparisonHeader,
                "2024,03,01,002,01,33000999,C,OSPINA RUBÉN,1800000,0,0.000,0,0,900000,16.000,144000,15",
                "2024,03,01,002,01,79845123,C,PEÑA ÁLVAREZ JOSÉ ÁNGEL,1300000,1300000,0.000,208000,0,1300000,16.000,"
                "208000,30",
                "2024,03,01,002,02,52111222,C,NÚÑEZ DÍAZ MARÍA,2100000,2100000,0.000,336000,0,2340000,16.000,374400,30",
                // Only previous: the name as the previous format composes it, no salary.
                "2024,03,01,002,03,10101010,C,ACUÑA YÁÑEZ INÉS,0,2600000,0.000,416000,0,0,0.000,0,0",
            }),
            Comparison());
}

// Both formats in one command, each file's format read from it: the same
// comparison file as the two runs above, in either order of the names;
// --both says the same, and restore takes the directory alone.
TEST_F(ConsolidateTest, AutoReadsEachFilesFormatAndMergesBothInOneRun) {
  // These two separate runs make the comparison that each single run in the loop must reproduce.
  const auto twice = Ampgen({"consolidate", "--data", data, "--previous", previous});
  ASSERT_EQ(0, twice.exit_code) << twice.err;
  ASSERT_EQ(0, Ampgen({"consolidate", "--data", data, "--keep", current}).exit_code);
  const std::string expected = Comparison();
  for (const char* option : {"--auto", "--both"}) {
    SCOPED_TRACE(option);
    const auto r = Ampgen({"consolidate", "--data", data, "--delete", option, current, previous});
    ASSERT_EQ(0, r.exit_code) << r.err;
    // The sums of the two separate runs: 5 + 3 records read, 3 + 3 taken. Four different employees
    // make four rows, and the two found in both formats are the updates.
    EXPECT_EQ("2 files done, 0 failed; 8 records read, 6 taken; 4 rows added, 2 updated\n", r.out);
    // One question, before the first pass.
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '?')) << r.err;
    EXPECT_EQ(expected, Comparison());
  }
  const auto restored = Ampgen({"restore", data});
  ASSERT_EQ(0, restored.exit_code) << restored.err;
  // Each --delete run emptied a comparison equal to `expected`, so AMP.dat and its copy hold the
  // same rows by now, and the copy's name must still give them after the restore.
  EXPECT_EQ(expected, Ampgen({"export", dir.file("AMP.dat.anterior")}).out);
  const auto neither = Ampgen({"restore"});
  EXPECT_EQ(2, neither.exit_code);
  EXPECT_NE(std::string::npos, neither.err.find("--data is required")) << neither.err;
}

TEST_F(ConsolidateTest, DeleteEmptiesTheComparisonFileBeforeTheRunKeepingItsRowsInTheCopy) {
  ASSERT_EQ(0, Ampgen({"consolidate", "--data", data, "--previous", previous}).exit_code);
  const std::string before = Comparison();
  // The directory is given with its "/" here. The tool adds one only when it is lacking, so the
  // names in the messages below still have a single slash.
  const auto r = Ampgen({"consolidate", "--data", data + "/", "--delete", current});
  ASSERT_EQ(0, r.exit_code) << r.err;
  // The question is printed as it is asked, before the run; the line about the emptying comes
  // after the run, with the number of rows that went to the copy.
  EXPECT_EQ("ampgen consolidate: Generated files exist - delete them? (" + dir.file("AMP.dat") +
                " has 3 rows; a copy will be kept in AMP.dat.anterior) Yes\n"
                "ampgen consolidate: " +
                dir.file("AMP.dat") + " was emptied first: its 3 rows are in " + dir.file("AMP.dat.anterior") +
                " (ampgen restore puts them back)\n",
            r.err);
  EXPECT_EQ("1 file done, 0 failed; 3 records read, 3 taken; 3 rows added, 0 updated\n", r.out);
  const std::string comparison = Comparison();
  EXPECT_EQ(std::string::npos, comparison.find("10101010")) << "the previous run's rows are gone";
  // The header and the three rows of the current file.
  EXPECT_EQ(4, std::count(comparison.begin(), comparison.end(), '\n'));
  EXPECT_EQ(before, Ampgen({"export", dir.file("AMP.dat.anterior")}).out);
}

// A copy that cannot take its name (a directory with something in it sits
// there) stops the emptying: the rows stay where they were.
TEST_F(ConsolidateTest, DeleteStopsWithTheFileUnchangedWhenItsCopyCannotBeKept) {
  ASSERT_EQ(0, Ampgen({"consolidate", "--data", data, "--previous", previous}).exit_code);
  const std::string before = Comparison();
  std::filesystem::create_directory(dir.file("AMP.dat.anterior"));
  WriteText(dir.file("AMP.dat.anterior") + "/something", "x");
  const auto r = Ampgen({"consolidate", "--data", data, "--delete", current});
  EXPECT_EQ(1, r.exit_code) << r.err;
  // Nor may the run say that it emptied a file it left alone.
  EXPECT_EQ(std::string::npos, r.err.find("was emptied first")) << r.err;
  EXPECT_EQ(before, Comparison());
  EXPECT_TRUE(std::filesystem::exists(dir.file("AMP.dat.anterior") + "/something"));
}

// The database's own words (in English) come only with --verbose.
TEST_F(ConsolidateTest, VerboseAddsWhatTheDatabaseSaidToTheReason) {
  const std::string damaged = dir.file("amn-damaged.dat");
  // Cutting the file after 3000 bytes keeps its beginning, so it is still known for a record file
  // and told as damaged, not as some other kind of file.
  WriteText(damaged, ReadText(current).substr(0, 3000));
  for (const bool verbose : {false, true}) {
    // No answer is given and none is needed: these runs add no row, so the guard finds nothing to
    // ask about, the second time too.
    std::vector<std::string> args{"consolidate", "--data", data, damaged};
    if (verbose) args.push_back("--verbose");
    const auto r = Ampgen(args);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.err.find("Could not open " + damaged + ": is damaged")) << r.err;
    // Checks both ways at once: the database's words must be there with --verbose and must be
    // absent without it.
    EXPECT_EQ(verbose, r.err.find("(database disk image is malformed)") != std::string::npos) << r.err;
  }
}

// The guard, with neither answer and nobody to ask, on both kinds of data
// place: it counts the comparison's rows and stops with exit code 2 before
// touching anything when there are any, fails when it cannot count them,
// and lets the run go on when there are none.
class ConsolidateGuardTest : public ConsolidateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConsolidateGuardTest, WithoutAnAnswerAndNobodyToAskItStopsBeforeTouchingAnything) {
  const bool on_server = GetParam();
  // One state of the comparison file and what the guard must make of it. An empty `told` means
  // that the run is expected to go on and finish.
  struct Case {
    const char* what;
    // Leaves the comparison file of the place as the case wants it.
    std::function<void(const std::string& place)> prepare;
    int exit_code;
    std::string told;  // after the comparison file's name; empty when nothing is
  };
  const Case cases[] = {
      {"with rows",
       [&](const std::string& place) {
         // An ASSERT in here leaves only this function: the failure is recorded, but the loop
         // below still runs the case.
         ASSERT_EQ(0, Ampgen({"consolidate", "--data", place, "--previous", previous}).exit_code);
       },
       2, " already holds 3 rows: give --delete to empty it first or --keep to merge into it\n"},
      {"without rows",
       [&](const std::string& place) {
         // A CSV file with nothing but its header makes a comparison file that exists and has no
         // rows, which the guard must treat like none at all.
         WriteText(dir.file("empty.csv"), kComparisonHeader + "\n");
         ASSERT_EQ(0, Ampgen({"import", "comparison", dir.file("empty.csv"), place + "AMP.dat"}).exit_code);
       },
       0, ""},
      {"none", [](const std::string&) {}, 0, ""},
      {"that cannot be counted",
       [&](const std::string& place) {
         if (!on_server) return WriteText(place + "AMP.dat", "not a record file\n");
         ASSERT_EQ(0, Ampgen({"consolidate", "--data", place, "--previous", previous}).exit_code);
         const std::string table = "\"" +
                                   place.substr(place.rfind('/', place.size() - 2) + 1,
                                                place.size() - place.rfind('/', place.size() - 2) - 2) +
                                   "\".\"AMP.dat\"";
         // The real table steps aside and a view takes its name, so the name is found but its rows
         // cannot be counted. Both stay in the place's schema and are dropped with it.
         ASSERT_TRUE(testsupport::RunServerSql("ALTER TABLE " + table + " RENAME TO \"AMP.dat.real\"; CREATE VIEW " +
                                               table + " AS SELECT 1 AS n"));
       },
       1, on_server ? ": its rows cannot be counted: is a view" : ": its rows cannot be counted: is not a record file"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir files;
    std::unique_ptr<testsupport::ServerPlace> server;
    // Made only for the server's turn, so that the turn on files needs no server. Each case gets a
    // place of its own, and nothing left by one reaches the next.
    if (on_server) server = std::make_unique<testsupport::ServerPlace>();
    const std::string place = server ? server->with_slash() : files.with_slash();
    c.prepare(place);
    // Exported before and after the run, so that any change to the rows shows. Where there is
    // nothing that can be exported, the exit code is not looked at and only the outputs are
    // compared.
    const auto before = Ampgen({"export", place + "AMP.dat"});
    const auto r = Ampgen({"consolidate", "--data", place, current});
    EXPECT_EQ(c.exit_code, r.exit_code) << c.what << "\n" << r.err;
    if (!c.told.empty()) {
      EXPECT_NE(std::string::npos, r.err.find("ampgen consolidate: " + place + "AMP.dat" + c.told)) << c.what << "\n"
                                                                                                    << r.err;
      // The guard returns before the line of counts is written, so standard output stays empty.
      EXPECT_EQ("", r.out) << c.what;
      const auto after = Ampgen({"export", place + "AMP.dat"});
      EXPECT_EQ(before.out, after.out) << c.what << ": touched";
      // SQLite keeps its write-ahead log beside the database under this name; none may be left
      // there by a run that stopped.
      EXPECT_FALSE(std::filesystem::exists(place + "AMP.dat-wal")) << c.what;
    } else {
      EXPECT_EQ(std::string::npos, r.err.find("delete them?")) << c.what << "\n" << r.err;
      EXPECT_EQ("1 file done, 0 failed; 3 records read, 3 taken; 3 rows added, 0 updated\n", r.out) << c.what;
    }
  }
}

// false is the turn on files and true the one on the server; the names make them tell apart in the
// test list.
INSTANTIATE_TEST_SUITE_P(BothPlaces, ConsolidateGuardTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& kind) { return kind.param ? "Server" : "Files"; });

TEST_F(ConsolidateTest, ExitCodesAndMessagesOfFailedAndEmptyFiles) {
  // A valid file of the current format without a single record, for company 02 and branch 001.
  testsupport::WriteRecords<records::AMN>(dir.file("amn02001.dat"), {});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::vector<std::string> err;  // each must appear
  };
  // A file that cannot be opened is counted as failed and the counts are still printed. A missing
  // data directory or a usage error stops the command before the run, so standard output is empty
  // there.
  const Case cases[] = {
      {"an empty file is reported and done",
       {"--data", data, dir.file("amn02001.dat"), current},
       0,
       "2 files done, 0 failed; 3 records read, 3 taken; 3 rows added, 0 updated\n",
       {"ampgen consolidate: Self-assessment " + dir.file("amn02001.dat") + " has no records\n"}},
      {"a missing file fails, the next is done",
       {"--data", data, dir.file("amn09009.dat"), current},
       1,
       "1 file done, 1 failed; 3 records read, 3 taken; 3 rows added, 0 updated\n",
       {"ampgen consolidate: Could not open " + dir.file("amn09009.dat") + ": does not exist\n"}},
      {"a previous-format file read as current",
       {"--data", data, previous},
       1,
       "0 files done, 1 failed; 0 records read, 0 taken; 0 rows added, 0 updated\n",
       {"Could not open " + previous + ": is a self-assessment in the previous format (AMV)"}},
      {"a data directory that is not there",
       {"--data", dir.file("nowhere"), current},
       1,
       "",
       {"ampgen consolidate: " + dir.file("nowhere") + ": no such data directory\n"}},
      {"both answers", {"--data", data, "--delete", "--keep", current}, 2, "", {"--delete excludes --keep"}},
      {"no file", {"--data", data}, 2, "", {"FILE is required"}},
      {"no data directory", {current}, 2, "", {"--data is required"}},
  };
  for (const auto& c : cases) {
    // The cases give no answer, so rows left by the one before would trip the guard and turn the
    // expected exit code into 2.
    std::filesystem::remove(dir.file("AMP.dat"));
    std::vector<std::string> args{"consolidate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Ampgen(args);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.name << "\n" << r.err;
    EXPECT_EQ(c.out, r.out) << c.name;
    for (const auto& e : c.err) EXPECT_NE(std::string::npos, r.err.find(e)) << c.name << "\n" << r.err;
  }
}

// Runs both formats over generated files, then works out from the input files alone what each row
// must be and compares that with AMP.dat field by field. The differences that the sample says it
// built in must come out again in the counts of the second run and in the report.
TEST(Consolidate, MergesTheSampleAndTheReportFindsTheDifferencesItWasBuiltWith) {
  testsupport::TempDir dir;
  const auto sample = Ampgen({"sample", "--data", dir.path().string(), "--employees", "30", "--seed", "11"});
  ASSERT_EQ(0, sample.exit_code) << sample.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sample.out, m,
                                std::regex("Built-in differences: (\\d+) rows only previous, (\\d+) only current, "
                                           "(\\d+) changed; (\\d+) previous-format records")))
      << sample.out;
  // Taken out as numbers now, because `m` is filled again by the searches below.
  const int only_previous = std::stoi(m[1]), only_current = std::stoi(m[2]), changed = std::stoi(m[3]),
            passed_over = std::stoi(m[4]);

  std::vector<std::string> previous_files, current_files;
  // This has to come before the first run: everything not beginning with "amv" counts as a current
  // file, and AMP.dat would fall among them.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    (e.path().filename().string().starts_with("amv") ? previous_files : current_files).push_back(e.path().string());
  // A directory is listed in no particular order; sorting makes the command line the same each
  // time.
  std::sort(previous_files.begin(), previous_files.end());
  std::sort(current_files.begin(), current_files.end());

  std::vector<std::string> args{"consolidate", "--data", dir.path().string(), "--previous"};
  args.insert(args.end(), previous_files.begin(), previous_files.end());
  const auto first = Ampgen(args);
  ASSERT_EQ(0, first.exit_code) << first.err;
  ASSERT_TRUE(std::regex_search(first.out, m, std::regex("(\\d+) records read, (\\d+) taken; (\\d+) rows added")));
  EXPECT_EQ(std::stoi(m[1]) - passed_over, std::stoi(m[2])) << "the filter passes over the other cases";
  EXPECT_EQ(std::stoi(m[2]), std::stoi(m[3])) << "one row per record taken";

  args = {"consolidate", "--data", dir.path().string(), "--keep"};
  args.insert(args.end(), current_files.begin(), current_files.end());
  const auto second = Ampgen(args);
  ASSERT_EQ(0, second.exit_code) << second.err;
  ASSERT_TRUE(std::regex_search(second.out, m, std::regex("(\\d+) rows added, (\\d+) updated")));
  // The second run adds a row only for an employee the previous files did not have; the others are
  // updates.
  EXPECT_EQ(only_current, std::stoi(m[1]));

  // Every row as the two runs must leave it: the previous values from the
  // previous format, the current ones, name, kind of document and salary from
  // the current format, which ran last.
  using Row = std::array<std::string, 17>;
  // The key joins the fields in the order of the comparison's key, so walking the map gives the
  // rows in the order in which AMP.dat is read below. The 17 values of a row follow the columns of
  // kComparisonHeader.
  std::map<std::string, Row> expected;
  auto number = [](const auto& packed) { return std::to_string(*records::packed::DecodeUnscaled(packed.bytes)); };
  for (const auto& file : previous_files) {
    const std::string name = std::filesystem::path(file).filename().string();
    for (const auto& r : testsupport::ReadRecords<records::AMV>(file, records::AMV_LLAVE3)) {
      // The same choice as the run's own filter: "00" and "0" are taken, while a zero after a
      // blank is not.
      if (!(r.CASO == "00" || r.CASO == "0")) continue;
      // stoi skips blanks in front and stops at those behind, so " 3", "3 " and "03" all give 3,
      // which is written back as "03"; 12 stays "12".
      const int month = std::stoi(r.MES_P.str());
      const std::string mes = (month < 10 ? "0" : "") + std::to_string(month);
      // The five characters after "amv" are company and branch together: "01002" from
      // "amv01002.dat".
      const std::string key = r.ANO_P.str() + mes + name.substr(3, 5) + r.SERVICIO.str() + r.DOCTO_IDENT.str();
      std::string composed = std::string(r.APELLIDO.trimmed()) + " " + std::string(r.NOMBRE.trimmed());
      // Cuts the composed name or fills it with blanks to the 30 characters of the comparison's
      // name field, which is compared below with its blanks.
      composed.resize(30, ' ');
      expected[key] = {r.ANO_P.str(),
                       mes,
                       name.substr(3, 2),
                       name.substr(5, 3),
                       r.SERVICIO.str(),
                       r.DOCTO_IDENT.str(),
                       "C",
                       composed,
                       "0",
                       number(r.IBC),
                       "0",
                       number(r.VALOR),
                       "0",
                       "0",
                       "0",
                       "0",
                       "0"};
    }
  }
  for (const auto& file : current_files) {
    for (const auto& r : testsupport::ReadRecords<records::AMN>(file, records::AMN_LLAVE)) {
      // The branch loses its trailing blanks so that it matches the three characters taken from a
      // file's name above; otherwise the same employee would get two keys.
      const std::string key = r.ANO.str() + r.MES.str() + r.EMP_SS.str() + std::string(r.SUCURSAL.trimmed()) +
                              r.SERVICIO.str() + r.DOCTO_IDENT.str();
      Row& row = expected[key];
      // Looking up a new key makes a row of empty texts, so an empty year means that no previous
      // record made it. Its previous values then become zeros, and the texts left empty are filled
      // just below.
      if (row[0].empty())
        row = {r.ANO.str(),
               r.MES.str(),
               r.EMP_SS.str(),
               std::string(r.SUCURSAL.trimmed()),
               r.SERVICIO.str(),
               r.DOCTO_IDENT.str(),
               "",
               "",
               "",
               "0",
               "0",
               "0",
               "0",
               "",
               "",
               "",
               ""};
      // Done for new and known rows alike. Columns 9 to 12, the previous values, are left out on
      // purpose, since the second run must not change them.
      row[6] = r.TIPO_ID.str();
      row[7] = r.APELL_NOMB.str();
      row[8] = number(r.SAL_BAS);
      row[13] = number(r.IBC);
      row[14] = number(r.TARIFA);
      row[15] = number(r.COTIZ_OBL);
      row[16] = std::to_string(static_cast<std::int32_t>(r.DIAS_COT));
    }
  }
  std::vector<Row> actual;
  for (const auto& r : testsupport::ReadRecords<records::AMP>(dir.file("AMP.dat"), records::AMP_LLAVE)) {
    actual.push_back({r.ANO.str(), r.MES.str(), r.EMP_SS.str(), std::string(r.SUCURSAL.trimmed()), r.SERVICIO.str(),
                      r.DOCTO_IDENT.str(), r.TIPO_ID.str(), r.APELL_NOMB.str(), number(r.SAL_BAS), number(r.IBC),
                      number(r.TARIFA), number(r.COTIZ_OBL), std::to_string(static_cast<std::int32_t>(r.DIAS_COT)),
                      number(r.IBC_N), number(r.TARIFA_N), number(r.COTIZ_OBL_N),
                      std::to_string(static_cast<std::int32_t>(r.DIAS_COT_N))});
  }
  std::vector<Row> wanted;
  for (const auto& [key, row] : expected) wanted.push_back(row);
  EXPECT_EQ(90u, actual.size()) << "one row for each of 30 employees in each of 3 periods";
  EXPECT_EQ(wanted, actual);

  const auto report = Ampgen({"report", dir.file("AMP.dat"), "--csv"});
  ASSERT_EQ(0, report.exit_code) << report.err;
  std::map<std::string, int> kinds;
  // Counts the lines by their first field, from after the header. Each line, the last one too,
  // must end in "\r\n": otherwise find gives npos, and npos + 2 wraps round to 1, back near the
  // start.
  for (std::size_t at = report.out.find("\r\n") + 2; at < report.out.size(); at = report.out.find("\r\n", at) + 2)
    ++kinds[report.out.substr(at, report.out.find(',', at) - at)];
  EXPECT_EQ(only_previous, kinds["only previous"]);
  EXPECT_EQ(only_current, kinds["only current"]);
  EXPECT_EQ(changed, kinds["changed"]);
  EXPECT_EQ(6, kinds["total"]) << "three periods of two companies";
}

// Here standard input is a terminal, so the guard lets the run through although the comparison
// holds rows, and the question is answered by typing.
TEST_F(ConsolidateTest, OnATerminalItAsksTheQuestionAndDrawsTheProgress) {
  ASSERT_EQ(0, Ampgen({"consolidate", "--data", data, "--previous", previous}).exit_code);
  const auto r = testing::RunInTerminal(
      {AMPGEN_PROGRAM, "consolidate", "--data", data, current},
      {{"delete them? (" + dir.file("AMP.dat") + " has 3 rows; a copy will be kept in AMP.dat.anterior) [y/N] ",
        "y\n"}});
  EXPECT_EQ(0, r.exit_code) << r.output;
  // The progress line is drawn over itself: "\r" goes back to its start, and the escape sequence
  // at its end clears what a longer line left behind.
  EXPECT_NE(std::string::npos, r.output.find("\r" + current + "  [####################] 100%\x1b[K")) << r.output;
  // The last line drawn is the run's end; the list's refresh after it, with
  // the progress back at 0, draws none.
  const std::size_t last_drawn = r.output.rfind("%\x1b[K");
  // `last_drawn` is the place of the percent sign, so the three characters before it are the
  // number last drawn.
  EXPECT_EQ("100", r.output.substr(last_drawn - 3, 3)) << r.output;
  // Three added and none updated also shows the emptying: merged into the rows that were there,
  // the same file would give 1 added and 2 updated.
  EXPECT_NE(std::string::npos, r.output.find("3 rows added, 0 updated")) << r.output;
  EXPECT_EQ(std::string::npos, Comparison().find("10101010")) << "answered yes: emptied first";
}

}  // namespace
}  // namespace ampgen::cli
