// The habits of a Unix command line, in English and in Spanish: "-" for
// standard input and output, lost output said once with its reason and a
// failing exit code, the locale's character set, -V, and messages that
// begin lower-case after the program's name.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/spanish_locale.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/program_test_support.h"

namespace ampgen::cli {
namespace {

using testing::ReadText;
using testing::WriteText;

// One employee in the current format. Each accented letter of the name takes two bytes in UTF-8,
// so a mix-up of character sets shows. The same text is imported as a comparison further down,
// where the columns ending in _N may be left out.
const std::string kCurrent =
    "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,SAL_BAS,IBC,TARIFA,COTIZ_OBL,DIAS_COT\n"
    "2024,01,01,002,01,79845123,C,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL,1300000,1300000,16,208000,30\n";

// Where a test says a text in each language.
struct Language {
  std::string name;
  // NAME=value entries for the run. LANGUAGE is emptied for English because gettext reads it ahead
  // of the locale's name, so a value left in the tester's shell could bring in another language.
  std::vector<std::string> environment;
  std::string cannot_write;  // "standard output cannot be written"
  std::string no_command;    // the parser's "A subcommand is required", begun lower-case
  std::string help_begins;
};

std::vector<Language> Languages() {
  return {{"English",
           {"LC_ALL=C.UTF-8", "LANGUAGE="},
           "standard output cannot be written",
           "a subcommand is required",
           "The self-assessment record files"},
          {"Spanish", testsupport::SpanishEnvironment(), "no se puede escribir en la salida estándar",
           "falta el comando", "Los archivos de registros"}};
}

// Runs the program directly, or through /bin/sh when `redirect` is given, since a redirection such
// as ">/dev/full" is the shell's syntax. The arguments then go between single quotes, so none may
// hold a single quote itself.
testsupport::CommandResult RunAmpgen(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                     const std::string& input = "", const std::string& redirect = "") {
  if (redirect.empty()) {
    std::vector<std::string> argv{AMPGEN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCommand(argv, input, environment);
  }
  // With exec the program takes the shell's place, so the exit code the test sees is the program's
  // own.
  std::string line = "exec '" AMPGEN_PROGRAM "'";
  for (const auto& a : args) line += " '" + a + "'";
  return testsupport::RunCommand({"/bin/sh", "-c", line + " " + redirect}, input, environment);
}

TEST(CommandLineHabits, DashIsStandardInputAndOutput) {
  testsupport::TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  // The program inherits this directory, so the bare "-" and "amn01002.dat" would be made here,
  // where the checks look for them. The checks below are EXPECT, not ASSERT: an ASSERT that failed
  // would return before the last line and leave the later tests in this directory.
  std::filesystem::current_path(dir.path());
  const auto imported = RunAmpgen({"import", "current", "-", "amn01002.dat"}, {}, kCurrent);
  EXPECT_EQ(0, imported.exit_code) << imported.err;
  const auto exported = RunAmpgen({"export", "-o", "-", "amn01002.dat"}, {});
  EXPECT_EQ(0, exported.exit_code) << exported.err;
  EXPECT_NE(std::string::npos, exported.out.find("79845123,C,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL")) << exported.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("-"))) << "no file named -";
  // A file named "-" is still ./-.
  const auto to_file = RunAmpgen({"export", "-o", "./-", "amn01002.dat"}, {});
  EXPECT_EQ(0, to_file.exit_code) << to_file.err;
  EXPECT_EQ(exported.out, ReadText(dir.file("-")));
  std::filesystem::current_path(before);
}

// Output lost to a full disk: one message with the reason, exit code 1.
TEST(CommandLineHabits, LostOutputIsSaidOnceWithItsReasonAndFails) {
  testsupport::TempDir dir;
  const std::string file = dir.file("AMP.dat");
  WriteText(dir.file("x.csv"), kCurrent);
  ASSERT_EQ(0, RunAmpgen({"import", "comparison", dir.file("x.csv"), file}, {}).exit_code);
  for (const auto& language : Languages()) {
    // Commands that write through different code: the two that read a file, and the help and
    // version texts. The name before the message carries the command when one was given, even for
    // its help.
    const struct {
      std::vector<std::string> args;
      std::string program;
    } cases[] = {
        {{"export", file}, "ampgen export"}, {{"report", file}, "ampgen report"},     {{"--help"}, "ampgen"},
        {{"--version"}, "ampgen"},           {{"export", "--help"}, "ampgen export"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(language.name + ": " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
      // On Linux /dev/full opens like any file and refuses each write with "no space left", so the
      // loss comes at the writing, not at the opening.
      const auto r = RunAmpgen(c.args, language.environment, "", ">/dev/full");
      EXPECT_EQ(1, r.exit_code);
      const std::string said = c.program + ": " + language.cannot_write + ": ";
      EXPECT_EQ(0u, r.err.find(said)) << r.err;
      // The text after the prefix must be longer than its newline alone, so at least one character
      // of a reason is there. The single newline checked next shows that the failure was told
      // once.
      EXPECT_GT(r.err.size(), said.size() + 1) << "a reason: " << r.err;
      EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    }
  }
}

TEST(CommandLineHabits, TheParsersWordsBeginLowerCaseAndTheHelpIsNoError) {
  for (const auto& language : Languages()) {
    SCOPED_TRACE(language.name);
    const auto no_command = RunAmpgen({}, language.environment);
    // A missing command is a usage error, exit code 2, told on standard error; help that was asked
    // for goes to standard output with 0.
    EXPECT_EQ(2, no_command.exit_code);
    EXPECT_EQ(0u, no_command.err.find("ampgen: " + language.no_command + "\n")) << no_command.err;
    const auto help = RunAmpgen({"--help"}, language.environment);
    EXPECT_EQ(0, help.exit_code);
    EXPECT_EQ(0u, help.out.find(language.help_begins)) << help.out;
    const auto version = RunAmpgen({"-V"}, language.environment);
    EXPECT_EQ(0, version.exit_code);
    EXPECT_EQ("ampgen " AMPGEN_VERSION "\n" AMPGEN_COPYRIGHT "\n", version.out);
  }
}

// Under a locale of another character set the report is in that set, a
// character it lacks as "?"; CSV stays UTF-8, as its format says.
TEST(CommandLineHabits, TheReportIsWrittenInTheLocalesCharacterSet) {
  testsupport::TempDir dir;
  const std::string locales = dir.file("locales");
  std::filesystem::create_directory(locales);
  const auto made =
      testsupport::RunCommand({"localedef", "-i", "es_ES", "-f", "ISO-8859-1", locales + "/es_ES.ISO-8859-1"});
  // localedef exits with 1 when it only gave warnings and still wrote the locale, so anything up
  // to 1 will do.
  ASSERT_LE(made.exit_code, 1) << made.err;
  const std::string file = dir.file("AMP.dat");
  WriteText(dir.file("amp.csv"),
            "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,IBC,COTIZ_OBL,IBC_N,COTIZ_OBL_N\n"
            "2024,01,01,002,01,79845123,C,MUÑOZ ÁLVAREZ JOSÉ ÁNGEL,1300000,208000,1385000,221600\n");
  ASSERT_EQ(0, RunAmpgen({"import", "comparison", dir.file("amp.csv"), file}, {}).exit_code);
  // LOCPATH makes the C library look for the locale in the directory just filled. LC_ALL would
  // outrank LANG, so it is emptied, which counts as not set.
  const std::vector<std::string> latin1{"LOCPATH=" + locales, "LANG=es_ES.ISO-8859-1", "LC_ALL=", "LANGUAGE="};

  const auto report = RunAmpgen({"report", file}, latin1);
  ASSERT_EQ(0, report.exit_code) << report.err;
  // In Latin-1 "ó" is the single byte F3. A hex escape runs on while hex digits follow; the
  // letters after these escapes, n, O and L, are none, so the literals need no splitting.
  EXPECT_NE(std::string::npos, report.out.find("Archivo de comparaci\xF3n")) << report.out;
  EXPECT_NE(std::string::npos, report.out.find("MU\xD1OZ \xC1LVAREZ")) << report.out;
  // C3 is the first of the two UTF-8 bytes of Ñ, Á, É and ó alike, so one left in the report would
  // show a letter that was not converted.
  EXPECT_EQ(std::string::npos, report.out.find("\xC3")) << "no UTF-8 left";
  // The "…" of a name cut short has no Latin-1 character.
  const auto narrow = RunAmpgen({"report", file}, {latin1[0], latin1[1], latin1[2], latin1[3], "COLUMNS=130"});
  // The name is cut after "ÁLV" and the "?" stands in the one column of the "…", with the blanks
  // between columns after it, so the replacement does not shift the table.
  EXPECT_NE(std::string::npos, narrow.out.find("MU\xD1OZ \xC1LV?  ")) << narrow.out;
  const auto missing = RunAmpgen({"export", dir.file("nope.dat")}, latin1);
  EXPECT_EQ("ampgen export: " + dir.file("nope.dat") + ": no existe\n", missing.err);

  const auto csv = RunAmpgen({"export", file}, latin1);
  EXPECT_NE(std::string::npos, csv.out.find("MUÑOZ ÁLVAREZ JOSÉ ÁNGEL")) << csv.out;
  const auto report_csv = RunAmpgen({"report", file, "--csv"}, latin1);
  EXPECT_NE(std::string::npos, report_csv.out.find("MUÑOZ ÁLVAREZ JOSÉ ÁNGEL")) << report_csv.out;
}

}  // namespace
}  // namespace ampgen::cli
