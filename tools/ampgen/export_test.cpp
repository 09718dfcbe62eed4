// `ampgen export`, and its round trip through `ampgen import`, run as a user
// runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "records/field_cells.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/latin1.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/program_test_support.h"
#include "tools/ampgen/record_formats.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;
using testing::Csv;
using testing::ReadText;
using testing::WriteText;

// The two records differ in every way the CSV must show: accents, a comma and quotes in a name, a
// negative amount, and rates with three decimal places.
TEST(Export, WritesEveryRecordInReadingOrderAndEveryFieldInLayoutOrder) {
  testsupport::TempDir dir;
  auto row = [](const char* ano, const char* mes, const char* docto, const char* name, double ibc, double tarifa_n) {
    // Starts from a cleared record, so the fields not set here, such as SAL_BAS and TARIFA, come
    // out as 0 and 0.000 in the expected lines.
    auto amp = testsupport::Cleared<records::AMP>();
    amp.ANO = ano;
    amp.MES = mes;
    amp.EMP_SS = "01";
    amp.SUCURSAL = "002";
    amp.SERVICIO = "01";
    amp.DOCTO_IDENT = docto;
    amp.TIPO_ID = "C";
    amp.APELL_NOMB = *records::Utf8ToLatin1(name);  // the buffers hold ISO-8859-1
    testsupport::SetPacked(amp.IBC, ibc);
    testsupport::SetPacked(amp.TARIFA_N, tarifa_n);
    amp.DIAS_COT_N = 30;
    return amp;
  };
  // Added out of key order; exported in the order of the key.
  testsupport::WriteRecords<records::AMP>(dir.file("AMP.dat"),
                                          {row("2024", "02", "52111222", "NÚÑEZ, \"LA\" MONA", -1500000, 0.522),
                                           row("2024", "01", "79845123", "PEÑA ÁLVAREZ JOSÉ", 1300000, 16)});
  const auto r = Ampgen({"export", dir.file("AMP.dat")});
  ASSERT_EQ(0, r.exit_code) << r.err;
  // A rate is written with all its places, 16 as 16.000, and a whole amount with none. The name
  // with a comma and quotes is quoted as one cell with its inner quotes doubled, while the other
  // name, with only blanks and accents, stays bare.
  EXPECT_EQ(Csv({
                "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,TIPO_ID,APELL_NOMB,SAL_BAS,IBC,TARIFA,COTIZ_OBL,"
                "DIAS_COT,IBC_N,TARIFA_N,COTIZ_OBL_N,DIAS_COT_N",
                "2024,01,01,002,01,79845123,C,PEÑA ÁLVAREZ JOSÉ,0,1300000,0.000,0,0,0,16.000,0,30",
                "2024,02,01,002,01,52111222,C,\"NÚÑEZ, \"\"LA\"\" MONA\",0,-1500000,0.000,0,0,0,0.522,0,30",
            }),
            r.out);
  EXPECT_EQ("", r.err);
}

// Standard output serves as the reference here: the file must hold the same bytes, whether it is
// new or replaces another.
TEST(Export, WritesTheCsvToAFileWhole) {
  testsupport::TempDir dir;
  testsupport::WriteRecords<records::AMN>(dir.file("amn01002.dat"), {testsupport::Cleared<records::AMN>()});
  const auto to_stdout = Ampgen({"export", dir.file("amn01002.dat")});
  ASSERT_EQ(0, to_stdout.exit_code) << to_stdout.err;

  const auto written = Ampgen({"export", dir.file("amn01002.dat"), "--output", dir.file("out.csv")});
  ASSERT_EQ(0, written.exit_code) << written.err;
  EXPECT_EQ("", written.out);
  EXPECT_EQ(to_stdout.out, ReadText(dir.file("out.csv")));

  // Other content takes the place of the CSV, so that a refused export that wrote anyway, and a
  // replacing one that did not, would both show.
  WriteText(dir.file("out.csv"), "mine");
  const auto refused = Ampgen({"export", dir.file("amn01002.dat"), "-o", dir.file("out.csv")});
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_NE(std::string::npos, refused.err.find("already exists (give --replace to write over it)")) << refused.err;
  EXPECT_EQ("mine", ReadText(dir.file("out.csv")));
  const auto replaced = Ampgen({"export", dir.file("amn01002.dat"), "-o", dir.file("out.csv"), "--replace"});
  EXPECT_EQ(0, replaced.exit_code) << replaced.err;
  EXPECT_EQ(to_stdout.out, ReadText(dir.file("out.csv")));
}

// Many records, so that the lines go out in several pieces before the one
// that cannot be read.
TEST(Export, AFileThatFailsHalfwayLeavesNoOutputFileAndSaysWhere) {
  testsupport::TempDir dir;
  std::vector<records::AMN> rows;
  // The identifiers run from 100000 to 102999, all of six digits, so their order as text is also
  // their order as numbers and the position of a record follows from its identifier.
  for (int i = 0; i < 3000; ++i) {
    auto r = testsupport::Cleared<records::AMN>();
    r.ANO = "2024";
    r.DOCTO_IDENT = std::to_string(100000 + i);
    rows.push_back(r);
  }
  testsupport::WriteRecords<records::AMN>(dir.file("amn01002.dat"), rows);
  // The record file is an SQLite database, so the sqlite3 program can put a tab, char(9), into one
  // stored name. Identifier 102500 belongs to i = 2500, and the 2500 records before it, 0 to 2499,
  // are still readable.
  const auto broken = testsupport::RunCommand(
      {"sqlite3", dir.file("amn01002.dat"), "UPDATE AMN SET APELL_NOMB = 'A' || char(9) WHERE DOCTO_IDENT = '102500'"});
  ASSERT_EQ(0, broken.exit_code) << broken.err;
  const std::string reason = dir.file("amn01002.dat") +
                             ": cannot be read after 2500 records: the field APELL_NOMB holds a control character\n";

  const auto to_file = Ampgen({"export", dir.file("amn01002.dat"), "-o", dir.file("out.csv")});
  EXPECT_EQ(1, to_file.exit_code);
  EXPECT_EQ("ampgen export: " + reason, to_file.err);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
  // The one entry left is the record file itself; a temporary file that outlived the failure would
  // make it two.
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(dir.path()), {}));  // no temporary file left

  // Standard output has had the lines before it.
  const auto to_stdout = Ampgen({"export", dir.file("amn01002.dat")});
  EXPECT_EQ(1, to_stdout.exit_code);
  EXPECT_EQ("ampgen export: " + reason, to_stdout.err);
  // The header line and the 2500 good records make 2501 line breaks, as no cell here holds one.
  // Fewer would mean that the last, partly filled piece was dropped at the failure.
  EXPECT_EQ(2501, std::count(to_stdout.out.begin(), to_stdout.out.end(), '\n'));
}

TEST(Export, RefusesWhatIsNotARecordFile) {
  testsupport::TempDir dir;
  WriteText(dir.file("notes.txt"), "hello\n");
  struct Case {
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("absent.dat"), "does not exist"},
      {dir.path().string(), "is a directory"},
      {dir.file("notes.txt"), "is not a record file"},
  };
  for (const auto& c : cases) {
    // With an output file named, the reason must still be about the record file, and no output
    // file may appear.
    const auto r = Ampgen({"export", c.file, "-o", dir.file("out.csv")});
    EXPECT_EQ(1, r.exit_code) << c.file;
    EXPECT_NE(std::string::npos, r.err.find(c.file + ": " + c.reason)) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
  }
}

// Cells for every field of a layout, chosen to reach each field's limits:
// the longest text with letters of ISO-8859-1, blanks, commas and quotes,
// the largest and smallest numbers, and the places of each field.
std::vector<std::string> TrickyCells(const records::RecordLayout& layout, int variant) {
  // The letters are all in ISO-8859-1, so the import can store each of them; anything beyond it
  // would be refused.
  static const std::string texts[] = {"ÑANDÚ, \"el\" PEÑA ÁLVAREZ ÇÉÏÕÜÿ ñ", " 3", "", "0", "a,b", "\"", "PEÑA", "x y"};
  std::vector<std::string> cells;
  for (const auto& f : layout.fields) {
    // The offset makes neighbouring fields take different values in one record, and the variant
    // moves each field on by one from record to record. A text field at offset 4 in variant 2 has
    // pick 6 and takes PEÑA.
    const std::size_t pick = static_cast<std::size_t>(variant) + f.offset;
    switch (f.kind) {
      case records::FieldKind::kText: {
        // Cut to the field by characters, not bytes.
        const std::string& t = texts[pick % std::size(texts)];
        // The field holds one byte a character, while the cell is UTF-8, where these letters take
        // two bytes each. Every step copies a whole character: a field of 2 gets ÑA, which is 3
        // bytes. Cutting by bytes could split a letter and make the import refuse the cell.
        std::string cut;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < t.size() && chars < f.size; ++chars) {
          const std::size_t len = (static_cast<unsigned char>(t[i]) & 0x80) ? 2 : 1;
          cut += t.substr(i, len);
          i += len;
        }
        while (!cut.empty() && cut.back() == ' ') cut.pop_back();  // export drops trailing blanks
        // Blanks at the end are gone by now: cut to 7 characters, the first text ends in a comma
        // and a blank, and only the comma stays. With the blank kept, the exported cell would
        // differ from this one.
        cells.push_back(cut);
        break;
      }
      case records::FieldKind::kPacked: {
        // The values are unscaled and the field's places set the decimal point: 522 is 0.522 in a
        // field of three places and 522 in one of none. Six values over seven variants give every
        // packed field both its limits.
        const std::int64_t max = records::packed::MaxUnscaled(f.size);
        const std::int64_t values[] = {max, -max, 0, 522, -7, 1};
        cells.push_back(records::FormatDecimal(values[pick % std::size(values)], f.places));
        break;
      }
      case records::FieldKind::kLong: {
        // The first two are the limits of a 32-bit integer. Five values over seven variants let
        // every such field meet both.
        const std::int64_t values[] = {2147483647, -2147483648LL, 0, 30, -1};
        cells.push_back(std::to_string(values[pick % std::size(values)]));
        break;
      }
      case records::FieldKind::kByte:
        // The remainder keeps the number within the 0 to 255 that a byte can hold.
        cells.push_back(std::to_string(pick % 256));
        break;
    }
  }
  return cells;
}

// Runs CSV to file to CSV twice for each format. The cells are made in the form the export writes,
// so whole texts can be compared without parsing them.
TEST(Export, ImportAndExportAgainGiveTheSameCsvForEveryFormat) {
  for (const auto& format : kRecordFormats) {
    testsupport::TempDir dir;
    std::vector<std::string> header;
    for (const auto& f : format.layout.fields) header.emplace_back(f.name);
    std::string csv = CsvLine(header);
    std::vector<std::string> lines;
    for (int variant = 0; variant < 7; ++variant) lines.push_back(CsvLine(TrickyCells(format.layout, variant)));
    // Two records with equal keys, where the layout admits them.
    if (!format.layout.stored_order_unique) lines.push_back(lines[0]);
    // Where equal keys are not admitted, the seven variants must differ in their keys, or the
    // import below fails at the repeated one.
    for (const auto& l : lines) csv += l;
    WriteText(dir.file("original.csv"), csv);

    const auto imported = Ampgen({"import", std::string(format.word), dir.file("original.csv"), dir.file("a.dat")});
    ASSERT_EQ(0, imported.exit_code) << format.word << "\n" << imported.err;
    const auto first = Ampgen({"export", dir.file("a.dat")});
    ASSERT_EQ(0, first.exit_code) << first.err;
    WriteText(dir.file("first.csv"), first.out);
    const auto reimported = Ampgen({"import", std::string(format.word), dir.file("first.csv"), dir.file("b.dat")});
    ASSERT_EQ(0, reimported.exit_code) << reimported.err;
    const auto second = Ampgen({"export", dir.file("b.dat")});
    ASSERT_EQ(0, second.exit_code) << second.err;

    // Equal exports show that a second trip changes nothing, but not that the first one kept the
    // values; the comparison with the original below covers that.
    EXPECT_EQ(first.out, second.out) << format.word;
    // The same records as the original, now in reading order.
    auto sorted = [](std::string text) {
      // Splits at CR LF, so the text must end with one: otherwise find gives npos, and next + 2
      // wraps round to 1 and starts over. No cell made here holds a line break, so each piece is
      // one record.
      std::vector<std::string> out;
      for (std::size_t at = 0, next; at < text.size(); at = next + 2) {
        next = text.find("\r\n", at);
        out.push_back(text.substr(at, next - at));
      }
      // The header stays first and only the records are sorted: header, b, a becomes header, a, b.
      std::sort(out.begin() + 1, out.end());
      return out;
    };
    EXPECT_EQ(sorted(csv), sorted(first.out)) << format.word;
  }
}

}  // namespace
}  // namespace ampgen::cli
