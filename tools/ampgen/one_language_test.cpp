// The built program speaks one language at a time, as a user's locale asks:
// Spanish under a Spanish locale, English under any other. Each command is
// run under each, and what it says must be wholly in that one language,
// the record store's reasons and the module's question included.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/spanish_locale.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/program_test_support.h"
#include "tools/ampgen/terminal_session.h"

namespace ampgen::cli {
namespace {

// Words of the tool's messages that only one of the two languages has.
const std::set<std::string> kEnglishWords = {
    "the",    "of",   "is",     "and",     "to",  "with",   "cannot",  "does",  "Could",      "Answer",
    "when",   "file", "files",  "rows",    "row", "record", "records", "Usage", "Options",    "REQUIRED",
    "Totals", "Left", "Period", "Company", "Yes", "yes",    "exist",   "Try",   "information"};
const std::set<std::string> kSpanishWords = {
    "el",          "la",      "los",     "las",      "del",      "de",   "es",        "se",     "que",
    "un",          "una",     "archivo", "archivos", "filas",    "fila", "registros", "Uso",    "Opciones",
    "OBLIGATORIO", "Totales", "Periodo", "Empresa",  "Responda", "sí",   "existe",    "Pruebe", "información"};

enum class Spoken { kSpanish, kEnglish };

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// What of the text is in the other language, or "" when none of it is; and
// whether any of it is surely in the one expected.
std::string ForeignWords(const std::string& text, Spoken spoken, bool& own_seen) {
  const auto& own = spoken == Spoken::kSpanish ? kSpanishWords : kEnglishWords;
  const auto& other = spoken == Spoken::kSpanish ? kEnglishWords : kSpanishWords;
  std::string foreign;
  own_seen = false;
  for (const auto& w : Words(text)) {
    own_seen |= own.count(w) > 0;
    if (other.count(w) > 0) foreign += (foreign.empty() ? "" : ", ") + w;
  }
  return foreign;
}

struct Locale {
  const char* what;
  Spoken spoken;
  std::vector<std::string> environment;
};

std::vector<Locale> Locales() {
  std::vector<std::string> english_list = testsupport::SpanishEnvironment();
  for (auto& setting : english_list)
    if (setting.rfind("LANGUAGE=", 0) == 0) setting = "LANGUAGE=en";
  return {
      {"a Spanish locale", Spoken::kSpanish, testsupport::SpanishEnvironment()},
      // gettext ignores LANGUAGE under the C locale; the tool too.
      {"the C locale", Spoken::kEnglish, {"LC_ALL=C", "LANGUAGE=es"}},
      {"a locale the system lacks", Spoken::kEnglish, {"LC_ALL=", "LC_MESSAGES=", "LANG=xx_YY.UTF-8", "LANGUAGE="}},
      {"LANGUAGE=en under a Spanish locale", Spoken::kEnglish, english_list},
  };
}

class OneLanguage : public ::testing::Test {
 protected:
  // A data directory with sample files and a comparison file of the
  // previous-format ones, made in English.
  static std::string MadeData(const testsupport::TempDir& dir) {
    const std::string data = dir.file("d");
    EXPECT_EQ(0, testing::Ampgen({"sample", "--data", data, "--employees", "6"}).exit_code);
    EXPECT_EQ(0, testing::Ampgen({"consolidate", "--data", data, "--previous", "--delete", data + "/amv01002.dat",
                                  data + "/amv01003.dat", data + "/amv02001.dat"})
                     .exit_code);
    testing::WriteText(dir.file("notes.txt"), "not a record file\n");
    return data;
  }

  // The text with the test's directory named DIR, as the cases name it.
  static std::string Placed(std::string text, const testsupport::TempDir& dir) {
    const std::string path = dir.path().string();
    for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "DIR");
    return text;
  }
};

TEST_F(OneLanguage, EveryCommandSaysAllInTheLanguageOfTheLocale) {
  struct Command {
    std::vector<std::string> args;  // DIR is the test's directory
    int exit_code;
    std::vector<std::string> spanish, english;  // what it says, among the rest
  };
  const Command commands[] = {
      {{"import", "--help"},
       0,
       {"Uso: ", "Argumentos:", "OBLIGATORIO", "Muestra esta ayuda y termina", "Hace un archivo de registros"},
       {"Usage: ", "Positionals:", "REQUIRED", "Print this help message and exit", "Make a record file"}},
      {{"sample"},
       2,
       {"ampgen sample: falta --data\nPruebe 'ampgen sample --help' para más información.\n"},
       {"ampgen sample: --data is required\nTry 'ampgen sample --help' for more information.\n"}},
      {{"report", "DIR/d/AMP.dat", "extra"},
       2,
       {"ampgen report: no se esperaba el argumento extra\n"},
       {"ampgen report: the following argument was not expected: extra\n"}},
      {{"export", "DIR/notes.txt"},
       1,
       {"ampgen export: DIR/notes.txt: no es un archivo de registros\n"},
       {"ampgen export: DIR/notes.txt: is not a record file\n"}},
      {{"consolidate", "--data", "DIR/d", "--keep", "DIR/d/nope.dat"},
       1,
       {"Existe Archivos Generados  - Los Borra? (DIR/d/AMP.dat tiene ",
        " filas; se guardará una copia en AMP.dat.anterior) No\n",
        "ampgen consolidate: No se pudo abrir DIR/d/nope.dat: no existe\n", "0 archivos hechos, 1 con fallos"},
       {"Generated files exist - delete them? (DIR/d/AMP.dat has ",
        " rows; a copy will be kept in AMP.dat.anterior) No\n",
        "ampgen consolidate: Could not open DIR/d/nope.dat: does not exist\n", "0 files done, 1 failed"}},
      {{"report", "DIR/d/AMP.dat"},
       0,
       {"Totales por periodo y empresa", "Solo en el formato anterior: 15 filas",
        "Se omiten para caber en 60 columnas:"},
       {"Totals per period and company", "Only in the previous format: 15 rows", "Left out to fit 60 columns:"}},
  };
  testsupport::TempDir dir;
  MadeData(dir);
  for (const auto& locale : Locales()) {
    for (const auto& command : commands) {
      std::vector<std::string> argv{AMPGEN_PROGRAM};
      for (auto arg : command.args) {
        if (arg.rfind("DIR", 0) == 0) arg.replace(0, 3, dir.path().string());
        argv.push_back(arg);
      }
      auto environment = locale.environment;
      environment.push_back("COLUMNS=60");
      const auto r = testsupport::RunCommand(argv, "", environment);
      const std::string said = Placed(r.out + r.err, dir);
      const std::string trace = locale.what + std::string(": ampgen ") + command.args.front() + "\n" + said;
      EXPECT_EQ(command.exit_code, r.exit_code) << trace;
      for (const auto& part : locale.spoken == Spoken::kSpanish ? command.spanish : command.english)
        EXPECT_NE(std::string::npos, said.find(part)) << part << "\n" << trace;
      bool own_seen = false;
      EXPECT_EQ("", ForeignWords(said, locale.spoken, own_seen)) << trace;
      EXPECT_TRUE(own_seen) << trace;
    }
  }
}

TEST_F(OneLanguage, TheQuestionOnATerminalTakesTheAnswersOfTheLanguageAndHintsOnceAtOthers) {
  const struct {
    Spoken spoken;
    std::vector<std::string> environment;
    std::vector<std::pair<std::string, std::string>> replies;
    std::string counts;
  } cases[] = {
      {Spoken::kSpanish,
       testsupport::SpanishEnvironment(),
       {{"AMP.dat tiene 15 filas; se guardará una copia en AMP.dat.anterior) [s/N] ", "x\n"},
        {"Responda s (sí) o n (no).", "sí\n"}},
       "1 archivo hecho, 0 con fallos; 9 registros leídos, 9 tomados; 9 filas añadidas, 0 actualizadas"},
      {Spoken::kEnglish,
       {"LC_ALL=C", "LANGUAGE="},
       {{"AMP.dat has 15 rows; a copy will be kept in AMP.dat.anterior) [y/N] ", "x\n"},
        {"Answer y (yes) or n (no).", "yes\n"}},
       "1 file done, 0 failed; 9 records read, 9 taken; 9 rows added, 0 updated"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string data = MadeData(dir);
    const auto r = testing::RunInTerminal({AMPGEN_PROGRAM, "consolidate", "--data", data, data + "/amn01002.dat"},
                                          c.replies, c.environment);
    const std::string said = Placed(r.output, dir);
    EXPECT_EQ(0, r.exit_code) << said;
    // Answered yes at the second asking: emptied, then only this file's rows.
    EXPECT_NE(std::string::npos, said.find(c.counts)) << said;
    bool own_seen = false;
    EXPECT_EQ("", ForeignWords(said, c.spoken, own_seen)) << said;
    EXPECT_TRUE(own_seen) << said;
  }
}

// Each answer a user may type to the question, in the words of each
// language's catalogue: only a yes of that language empties the file; a no,
// a bare Return and the end of input keep it, and none of them is hinted at.
TEST_F(OneLanguage, EachLanguageTakesItsOwnYesAndNoAndNothingElseAsYes) {
  const struct {
    Spoken spoken;
    std::string reply;
    bool yes;
  } cases[] = {
      {Spoken::kSpanish, "s\n", true},   {Spoken::kSpanish, "sí\n", true},  {Spoken::kSpanish, "SÍ\n", true},
      {Spoken::kSpanish, "si\n", true},  {Spoken::kSpanish, "n\n", false},  {Spoken::kSpanish, "no\n", false},
      {Spoken::kSpanish, "\n", false},   {Spoken::kSpanish, "\x04", false}, {Spoken::kEnglish, "y\n", true},
      {Spoken::kEnglish, "yes\n", true}, {Spoken::kEnglish, "n\n", false},  {Spoken::kEnglish, "no\n", false},
  };
  testsupport::TempDir made;
  const std::string original = MadeData(made);
  for (const auto& c : cases) {
    const bool spanish = c.spoken == Spoken::kSpanish;
    const std::string trace = std::string(spanish ? "Spanish" : "English") + " answer \"" + c.reply + "\"";
    testsupport::TempDir dir;
    const std::string data = dir.file("d");
    std::filesystem::copy(original, data, std::filesystem::copy_options::recursive);
    const std::vector<std::string> environment =
        spanish ? testsupport::SpanishEnvironment() : std::vector<std::string>{"LC_ALL=C", "LANGUAGE="};
    const std::string cue = spanish ? "[s/N] " : "[y/N] ";
    const auto r = testing::RunInTerminal({AMPGEN_PROGRAM, "consolidate", "--data", data, data + "/amn01002.dat"},
                                          {{cue, c.reply}}, environment);
    EXPECT_EQ(0, r.exit_code) << trace << "\n" << r.output;
    const bool emptied = r.output.find(spanish ? " se vació antes: " : " was emptied first: ") != std::string::npos;
    EXPECT_EQ(c.yes, emptied) << trace << "\n" << r.output;
    EXPECT_EQ(std::string::npos, r.output.find(spanish ? "Responda" : "Answer")) << trace << "\n" << r.output;
  }
}

// A workbook's numbers and sizes are written with a point whatever the
// locale: under the Spanish one, whose numbers take a comma, it is the same
// workbook as under English, but for the moment it was made.
TEST_F(OneLanguage, TheWorkbookIsTheSameUnderEveryLocale) {
  testsupport::TempDir dir;
  const std::string data = MadeData(dir);
  ASSERT_EQ(0, testing::Ampgen({"consolidate", "--data", data, "--keep", data + "/amn01002.dat"}).exit_code);
  // Every part but the properties that hold the time it was made.
  const std::string parts =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for n in sorted(z.namelist()):\n"
      "    if not n.startswith('docProps/'): print(n, z.read(n).decode())\n";
  std::string made[2];
  const std::vector<std::string> environments[2] = {testsupport::SpanishEnvironment(), {"LC_ALL=C"}};
  for (int i = 0; i < 2; ++i) {
    const std::string workbook = dir.file("w" + std::to_string(i) + ".xlsx");
    ASSERT_EQ(0, testsupport::RunCommand({AMPGEN_PROGRAM, "report", data + "/AMP.dat", "--xlsx", workbook}, "",
                                         environments[i])
                     .exit_code);
    const auto read = testsupport::RunCommand({AMPGEN_PYTHON3, "-c", parts, workbook});
    ASSERT_EQ(0, read.exit_code) << read.err;
    made[i] = read.out;
  }
  EXPECT_NE(std::string::npos, made[1].find("width=\"")) << made[1];
  EXPECT_TRUE(made[0] == made[1]) << "the workbook made under " << testsupport::kSpanishLocale
                                  << " differs from the one made under C";
}

}  // namespace
}  // namespace ampgen::cli
