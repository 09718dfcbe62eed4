// `ampgen import`, run as a user runs it, on files in a temporary directory.
#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>

#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/program_test_support.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;
using testing::ReadText;
using testing::WriteText;

// A directory is listed in no set order, so the names are sorted to compare with a literal list.
// Comparing the whole list also catches a temporary file left under a name the test does not know.
std::vector<std::string> DirectoryEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One CSV that the import must turn down. The format is the word given on the command line, and
// the name only tells which case failed.
struct Refusal {
  const char* name;
  const char* format;
  std::string csv;
  std::vector<std::string> expected;  // each must appear in the messages
};

const Refusal kRefusals[] = {
    {"an unknown column",
     "current",
     "ANO,MES,SUELDO\n2024,03,1\n",
     {"line 1, column 3 \"SUELDO\": no such field in AMN records"}},
    {"a group instead of its members",
     "previous",
     "ANO_MES_P,SERVICIO\n202403,01\n",
     {"line 1, column 1 ANO_MES_P: a group, not a field; name its members ANO_P, MES_P instead"}},
    {"a column named twice", "comparison", "ANO,MES,ANO\n2024,03,2024\n", {"line 1, column 3 ANO: named twice"}},
    {"a column without a name", "comparison", "ANO,,MES\n2024,x,03\n", {"line 1, column 2 has no name"}},
    {"no header at all", "current", "", {"line 1: no header line naming the columns"}},
    {"a text longer than its field",
     "current",
     "ANO,APELL_NOMB\n2024,A\n2024,1234567890123456789012345678901\n",
     {"line 3, column APELL_NOMB: \"1234567890123456789012345678901\" has 31 characters; the field holds 30"}},
    {"a character outside ISO-8859-1",
     "current",
     "APELL_NOMB,ANO\n\"PEÑA €\",2024\n",
     {"line 2, column APELL_NOMB: \"PEÑA €\" has a character that ISO-8859-1 cannot hold"}},
    {"malformed UTF-8", "previous", "APELLIDO\n\xC3(\n", {"line 2, column APELLIDO:", "ISO-8859-1 cannot hold"}},
    {"a tab in a text",
     "current",
     "ANO,APELL_NOMB\n2024,\"A\tB\"\n",
     {"line 2, column APELL_NOMB: \"A\\tB\" has a control character (code 9)"}},
    {"a line break in a text",
     "current",
     "ANO,APELL_NOMB\n2024,\"A\nB\"\n",
     {"line 2, column APELL_NOMB: \"A\\nB\" has a control character (code 10)"}},
    {"a number that is not one",
     "current",
     "ANO,IBC\n2024,1.500.000\n",
     {"line 2, column IBC: \"1.500.000\" is not a number"}},
    {"an empty number", "comparison", "ANO,IBC_N\n2024,\n", {"line 2, column IBC_N: \"\" is not a number"}},
    {"too many places",
     "current",
     "ANO,TARIFA\n2024,0.5225\n",
     {"line 2, column TARIFA: \"0.5225\" has 4 decimal places; the field takes 3 decimal places"}},
    {"places in a whole-number field",
     "previous",
     "ANO_P,IBC\n2024,1500000.5\n",
     {"line 2, column IBC: \"1500000.5\" has 1 decimal place; the field takes no decimal places"}},
    {"a number that does not fit a packed field",
     "comparison",
     "ANO,COTIZ_OBL\n2024,1000000000\n",
     {"line 2, column COTIZ_OBL: \"1000000000\" does not fit the field (-999999999 to 999999999)"}},
    {"a number that does not fit a rate",
     "comparison",
     "TARIFA_N\n10000\n",
     {"line 2, column TARIFA_N: \"10000\" does not fit the field (-9999.999 to 9999.999)"}},
    {"a number that does not fit a long",
     "current",
     "DIAS_COT\n2147483648\n",
     {"line 2, column DIAS_COT: \"2147483648\" does not fit the field (-2147483648 to 2147483647)"}},
    {"a line with too few values",
     "current",
     "ANO,MES\n2024,03\n2024\n",
     {"line 3: 1 value where the header names 2 columns"}},
    {"a line with too many values",
     "current",
     "ANO,MES\n2024,03,x\n",
     {"line 2: 3 values where the header names 2 columns"}},
    {"a key already in a comparison file",
     "comparison",
     "ANO,MES,DOCTO_IDENT\n2024,03,1\n2024,03,2\n2024,03,1\n",
     {"line 4: cannot be stored: there is already a record with that key"}},
    {"malformed CSV", "current", "ANO,MES\n2024,\"03\n", {"line 2: a quoted field is not closed"}},
    // A value or a name from the file is shown so that it can neither bury the message nor act on the terminal.
    {"a long value that is not a number",
     "current",
     "ANO,IBC\n2024," + std::string(100, '7') + "x\n",
     {"line 2, column IBC: \"" + std::string(40, '7') + "…\" (101 characters) is not a number"}},
    {"a column named with a terminal's escape",
     "current",
     "ANO,\x1B[2J\n2024,1\n",
     {"line 1, column 2 \"\\x1B[2J\": no such field in AMN records"}},
};

TEST(Import, RefusesEveryBadInputNamingLineAndColumnAndWritesNothing) {
  for (const auto& c : kRefusals) {
    testsupport::TempDir dir;
    const std::string csv = dir.file("in.csv");
    const std::string file = dir.file("out.dat");
    WriteText(csv, c.csv);
    const auto r = Ampgen({"import", c.format, csv, file});
    EXPECT_EQ(1, r.exit_code) << c.name;
    for (const auto& e : c.expected) EXPECT_NE(std::string::npos, r.err.find(e)) << c.name << "\n" << r.err;
    // Only this part is common to all the cases: bad lines are followed by a count of errors, a
    // record the store refuses is not.
    EXPECT_NE(std::string::npos, r.err.find("nothing written")) << c.name << "\n" << r.err;
    // The CSV alone is left: neither the new file nor a temporary one.
    EXPECT_EQ(std::vector<std::string>{"in.csv"}, DirectoryEntries(dir.path())) << c.name;

    // Over an existing file with --replace, the file stays as it was.
    testsupport::WriteRecords<records::AMP>(file, {testsupport::Cleared<records::AMP>()});
    const std::string before = ReadText(file);
    const auto again = Ampgen({"import", c.format, csv, file, "--replace"});
    EXPECT_EQ(1, again.exit_code) << c.name;
    // Compared byte by byte, so even a rewrite with the same records would have to give the same
    // file to pass.
    EXPECT_EQ(before, ReadText(file)) << c.name;
    EXPECT_EQ((std::vector<std::string>{"in.csv", "out.dat"}), DirectoryEntries(dir.path())) << c.name;
  }
}

TEST(Import, ReportsEveryBadValueOfTheFileAtOnce) {
  testsupport::TempDir dir;
  WriteText(dir.file("in.csv"), "ANO,MES,IBC,APELL_NOMB\n2024,03,x,A\n2024,033,1,B\n2024,03,1,C\n2024,03,1.5,€\n");
  const auto r = Ampgen({"import", "current", dir.file("in.csv"), dir.file("out.dat")});
  EXPECT_EQ(1, r.exit_code);
  for (const char* e : {"line 2, column IBC:", "line 3, column MES:", "line 5, column IBC:",
                        "line 5, column APELL_NOMB:", "nothing written: 4 errors"})
    EXPECT_NE(std::string::npos, r.err.find(e)) << e << "\n" << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
}

TEST(Import, RefusesAnExistingFileUnlessToldToReplaceIt) {
  testsupport::TempDir dir;
  const std::string file = dir.file("amn01002.dat");
  WriteText(dir.file("in.csv"), "ANO,MES,DOCTO_IDENT\n2024,03,79845123\n");
  // An existing file without records is still a file to protect: the refusal depends on its being
  // there, not on what it holds.
  testsupport::WriteRecords<records::AMN>(file, {});
  const std::string before = ReadText(file);

  // The CSV is good, so the file already there is the only ground for this refusal.
  const auto refused = Ampgen({"import", "current", dir.file("in.csv"), file});
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_NE(std::string::npos, refused.err.find(file + ": already exists (give --replace to write over it)"))
      << refused.err;
  EXPECT_EQ(before, ReadText(file));

  const auto replaced = Ampgen({"import", "current", dir.file("in.csv"), file, "--replace"});
  EXPECT_EQ(0, replaced.exit_code) << replaced.err;
  EXPECT_EQ(file + ": 1 record in the current format\n", replaced.out);
  // Reading the records back shows that the replaced file is a whole record file in the current
  // format, with the new record and nothing else.
  const auto rows = testsupport::ReadRecords<records::AMN>(file, records::AMN_LLAVE);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("79845123", rows[0].DOCTO_IDENT.trimmed());
  // A replacement must leave no temporary file and no copy of the old file beside the new one.
  EXPECT_EQ((std::vector<std::string>{"amn01002.dat", "in.csv"}), DirectoryEntries(dir.path()));
}

TEST(Import, TakesColumnsInAnyOrderAndClearsTheFieldsWithoutOne) {
  testsupport::TempDir dir;
  // The previous format names the members of its groups; a month " 3" keeps its blank.
  WriteText(dir.file("in.csv"),
            "\xEF\xBB\xBFNOMBRE,IBC,MES_P,ANO_P,APELLIDO,CIA,RESTOEMP,CASO\r\n"
            "JOSÉ ÁNGEL,1300000, 3,2024,PEÑA ÁLVAREZ,0001,00000042,0\r\n");
  // The columns come in another order than the fields, after a byte order mark that must not
  // become part of the first name; if it did, NOMBRE would be no known field.
  const auto r = Ampgen({"import", "previous", dir.file("in.csv"), dir.file("amv01002.dat")});
  ASSERT_EQ(0, r.exit_code) << r.err;

  const auto rows = testsupport::ReadRecords<records::AMV>(dir.file("amv01002.dat"), records::AMV_LLAVE3);
  ASSERT_EQ(1u, rows.size());
  const auto& amv = rows[0];
  // The group reads as its members side by side: 2024 and a blank with 3. Trimming the month would
  // lose the blank and shift the digit.
  EXPECT_EQ("2024 3", amv.ANO_MES_P());
  // CIA 0001 and RESTOEMP 00000042 join into the twelve characters of the group, with their
  // leading zeros kept as text.
  EXPECT_EQ("000100000042", amv.EMPLEADO());
  // The literal is split after the byte D1 because the A that follows is a hex digit and would be
  // read as part of the escape. The L after C1 is not one, so it can follow directly.
  EXPECT_EQ(
      "PE\xD1"
      "A \xC1LVAREZ             ",
      amv.APELLIDO.view());  // ISO-8859-1, blank padded
  EXPECT_EQ("JOS\xC9 \xC1NGEL", amv.NOMBRE.trimmed());
  // The field is wider than the one character of the cell, and the rest is filled with a blank.
  EXPECT_EQ("0 ", amv.CASO.view());
  EXPECT_EQ(1300000.0, (records::PackedToReal<5, 0>(amv.IBC)));
  // Every field without a column holds its cleared value.
  const auto cleared = testsupport::Cleared<records::AMV>();
  EXPECT_EQ(cleared.SERVICIO.view(), amv.SERVICIO.view());
  EXPECT_EQ(cleared.DOCTO_IDENT.view(), amv.DOCTO_IDENT.view());
  // The packed field is compared by its bytes, which also tells apart two encodings of the same
  // number.
  EXPECT_EQ(0, std::memcmp(cleared.VALOR.bytes, amv.VALOR.bytes, sizeof amv.VALOR.bytes));
  EXPECT_EQ(0, static_cast<std::int32_t>(amv.FECHA));
  EXPECT_EQ(0, static_cast<std::int32_t>(amv.F_INCAPC));
}

// A CSV without records is no error: the file is made, can be opened and read, and holds none. The
// count of 0 takes the plural form of the message.
TEST(Import, MakesAnEmptyFileFromAHeaderAlone) {
  testsupport::TempDir dir;
  WriteText(dir.file("in.csv"), "ANO,MES\r\n");
  const auto r = Ampgen({"import", "comparison", dir.file("in.csv"), dir.file("AMP.dat")});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ(dir.file("AMP.dat") + ": 0 records in the comparison format\n", r.out);
  EXPECT_TRUE(testsupport::ReadRecords<records::AMP>(dir.file("AMP.dat"), records::AMP_LLAVE).empty());
}

TEST(Import, ReportsAnUnreadableCsvOrTarget) {
  testsupport::TempDir dir;
  // The target could be made here, so the failure has to name the CSV and not the record file.
  const auto missing = Ampgen({"import", "current", dir.file("nowhere.csv"), dir.file("out.dat")});
  EXPECT_EQ(1, missing.exit_code);
  EXPECT_NE(std::string::npos, missing.err.find(dir.file("nowhere.csv") + ": cannot be read")) << missing.err;

  WriteText(dir.file("in.csv"), "ANO\n2024\n");
  // Now the CSV is good and the directory of the target does not exist, so the message has to name
  // the target. The import does not create the directory.
  const auto no_dir = Ampgen({"import", "current", dir.file("in.csv"), dir.file("absent/out.dat")});
  EXPECT_EQ(1, no_dir.exit_code);
  EXPECT_NE(std::string::npos, no_dir.err.find(dir.file("absent/out.dat") + ": cannot be created")) << no_dir.err;
}

}  // namespace
}  // namespace ampgen::cli
