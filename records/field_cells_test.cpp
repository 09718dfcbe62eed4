/*
 * Checks the conversions between cells and record fields, first the plain decimal reader and
 * writer, then whole fields of real layouts. The field tests start from a blank record built by
 * Record, store a cell with CellToField and compare what FieldToCell, FieldNumber or the raw bytes
 * give back. Refused cells must also leave the record byte for byte as it was.
 */
#include "records/field_cells.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <vector>

#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/amv_record.h"

namespace records {
namespace {

// The name must be one the layout has, since the pointer found is dereferenced at once.
const records::FieldSpec& AmpField(std::string_view name) { return *records::kAmpLayout.FindField(name); }

// A cleared comparison record to store cells into.
std::vector<std::byte> Record() {
  records::AMP amp{};
  // Blanks go over the whole struct first and the numbers after them; the other way round the
  // blanks would overwrite the encoded zeros.
  std::memset(&amp, ' ', sizeof amp);
  for (auto* p : {&amp.SAL_BAS, &amp.IBC, &amp.COTIZ_OBL, &amp.IBC_N, &amp.COTIZ_OBL_N})
    records::packed::EncodeUnscaled(0, p->bytes);
  for (auto* p : {&amp.TARIFA, &amp.TARIFA_N}) records::packed::EncodeUnscaled(0, p->bytes);
  amp.DIAS_COT = 0;
  amp.DIAS_COT_N = 0;
  const auto* b = reinterpret_cast<const std::byte*>(&amp);
  // A copy of the struct's bytes, so it outlives `amp` and each caller changes a record of its
  // own.
  return {b, b + sizeof amp};
}

TEST(ParseDecimal, ReadsPlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::int64_t unscaled;
    int places;
  };
  // The last case has more than 18 digits but a single significant one, so the digit limit does
  // not refuse it.
  const Case good[] = {{"0", 0, 0},  {"1500000", 1500000, 0}, {"-12.5", -125, 1},
                       {"+3", 3, 0}, {"007", 7, 0},           {"0.007", 7, 3},
                       {"-0", 0, 0}, {"0.520", 520, 3},       {"000000000000000000000001", 1, 0}};
  for (const auto& c : good) {
    const auto d = ParseDecimal(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(c.unscaled, d->unscaled) << c.text;
    EXPECT_EQ(c.places, d->places) << c.text;
  }
  // The last text has 19 significant digits, one over the limit. The one before it is a digit
  // outside ASCII, whose UTF-8 bytes do not lie between '0' and '9'.
  for (const char* bad :
       {"", "-", "+", ".5", "5.", "1,5", "1e3", " 1", "1 ", "--1", "1.2.3", "0x10", "١", "1234567890123456789"})
    EXPECT_FALSE(ParseDecimal(bad).has_value()) << bad;
}

TEST(FormatDecimal, WritesExactlyThePlaces) {
  EXPECT_EQ("0", FormatDecimal(0, 0));
  EXPECT_EQ("1500000", FormatDecimal(1500000, 0));
  EXPECT_EQ("-1500000", FormatDecimal(-1500000, 0));
  EXPECT_EQ("0.000", FormatDecimal(0, 3));
  EXPECT_EQ("0.522", FormatDecimal(522, 3));
  EXPECT_EQ("-0.005", FormatDecimal(-5, 3));
  EXPECT_EQ("9999.999", FormatDecimal(9999999, 3));
}

TEST(CellToField, StoresWhatTheFieldTakesAndGivesItBack) {
  // Cell as written, and as exported again.
  struct Case {
    const char* field;
    const char* cell;
    const char* exported;
  };
  // The exported text differs where the form of the cell is not kept: a plus sign, leading zeros
  // and the sign of zero are dropped and missing places are filled, so "+0042" returns as "42" and
  // "16" as "16.000".
  const Case cases[] = {
      {"APELL_NOMB", "PEÑA ÁLVAREZ JOSÉ", "PEÑA ÁLVAREZ JOSÉ"},
      {"APELL_NOMB", "", ""},
      {"APELL_NOMB", "123456789012345678901234567890", "123456789012345678901234567890"},
      {"MES", " 3", " 3"},  // leading blanks are part of the value
      {"SAL_BAS", "999999999", "999999999"},
      {"SAL_BAS", "-999999999", "-999999999"},
      {"SAL_BAS", "+0042", "42"},
      {"TARIFA", "0.522", "0.522"},
      {"TARIFA", "9999.999", "9999.999"},
      {"TARIFA", "-9999.999", "-9999.999"},
      {"TARIFA", "16", "16.000"},
      {"TARIFA", "0.5", "0.500"},
      {"TARIFA", "-0.000", "0.000"},
      {"DIAS_COT", "30", "30"},
      {"DIAS_COT", "-2147483648", "-2147483648"},
      {"DIAS_COT", "2147483647", "2147483647"},
  };
  for (const auto& c : cases) {
    auto record = Record();
    const auto refusal = CellToField(AmpField(c.field), c.cell, record);
    EXPECT_FALSE(refusal.has_value()) << c.field << " " << c.cell << ": " << refusal.value_or("");
    EXPECT_EQ(c.exported, FieldToCell(AmpField(c.field), record)) << c.field << " " << c.cell;
    // A number is the one its cell writes.
    if (AmpField(c.field).kind != FieldKind::kText) {
      // Compared with no tolerance: strtod gives the double nearest to the text, so FieldNumber
      // has to give that same one.
      EXPECT_EQ(std::strtod(c.exported, nullptr), FieldNumber(AmpField(c.field), record)) << c.field << " " << c.cell;
    }
  }
}

TEST(CellToField, TextsTakeLatin1BytesPaddedWithBlanks) {
  auto record = Record();
  ASSERT_FALSE(CellToField(AmpField("DOCTO_IDENT"), "Ñ1", record).has_value());
  const auto& f = AmpField("DOCTO_IDENT");
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and the "1" would become part of it. The 12 bytes are the two characters and ten
  // blanks.
  EXPECT_EQ(std::string("\xD1"
                        "1          ",
                        12),
            std::string(reinterpret_cast<const char*>(record.data()) + f.offset, 12));
}

TEST(CellToField, RefusesWhatTheFieldCannotTakeAndLeavesItAsItWas) {
  struct Case {
    const char* field;
    // A std::string, since one cell holds a zero byte that would end a C string early; that case
    // gives its length, 5, explicitly.
    std::string cell;
    // A part of the expected reason, or empty when the cell must be accepted.
    const char* reason;
  };
  const Case cases[] = {
      {"EMP_SS", "123", "\"123\" has 3 characters; the field holds 2"},
      {"EMP_SS", "01 ", "\"01 \" has 3 characters; the field holds 2"},
      {"APELL_NOMB", "1234567890123456789012345678901", "has 31 characters; the field holds 30"},
      {"APELL_NOMB", "ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ", ""},  // 30 characters in 60 bytes: fits
      {"APELL_NOMB", "PRECIO €", "has a character that ISO-8859-1 cannot hold"},
      {"APELL_NOMB", "bad \xC3", "has a character that ISO-8859-1 cannot hold"},
      {"APELL_NOMB", "tab\there", "has a control character (code 9)"},
      {"APELL_NOMB", std::string("nul\0x", 5), "\"nul\\x00x\" has a control character (code 0)"},
      {"SAL_BAS", "12x", "\"12x\" is not a number"},
      {"SAL_BAS", "", "\"\" is not a number"},
      {"SAL_BAS", "1,5", "is not a number"},
      {"SAL_BAS", "1.5", "\"1.5\" has 1 decimal place; the field takes no decimal places"},
      {"SAL_BAS", "1500000.00", "has 2 decimal places; the field takes no decimal places"},
      {"SAL_BAS", "1000000000", "does not fit the field (-999999999 to 999999999)"},
      {"SAL_BAS", "-1000000000", "does not fit the field"},
      {"SAL_BAS", "99999999999999999", "does not fit the field"},
      {"TARIFA", "0.5225", "has 4 decimal places; the field takes 3 decimal places"},
      {"TARIFA", "10000", "does not fit the field (-9999.999 to 9999.999)"},
      {"TARIFA", "10000.000", "does not fit the field"},
      {"DIAS_COT", "2147483648", "does not fit the field (-2147483648 to 2147483647)"},
      {"DIAS_COT", "30.0", "has 1 decimal place; the field takes no decimal places"},
      // A long cell is shown by its start and its length.
      {"APELL_NOMB", std::string(50, 'A'),
       "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA…\" (50 characters); the field holds 30"},
      {"SAL_BAS", "1" + std::string(45, 'x'),
       "\"1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\" (46 characters) is not a number"},
  };
  for (const auto& c : cases) {
    auto record = Record();
    const auto before = record;
    const auto refusal = CellToField(AmpField(c.field), c.cell, record);
    if (std::string(c.reason).empty()) {
      EXPECT_FALSE(refusal.has_value()) << c.cell;
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << c.field << " " << c.cell;
    EXPECT_NE(std::string::npos, refusal->find(c.reason)) << *refusal;
    // The whole record is compared, so a write outside the field would show as well.
    EXPECT_EQ(before, record) << c.field << " " << c.cell;
  }
}

// The widest cell of each field, with every byte a value can take: a text
// of two-byte characters, a number with its sign, every digit and its point.
TEST(WidestCell, IsTheWidestCellThatTheFieldTakes) {
  for (const auto* layout : {&records::kAmnLayout, &records::kAmvLayout, &records::kAmpLayout}) {
    std::vector<std::byte> record(layout->record_size);
    for (const auto& f : layout->fields) {
      std::string widest;
      if (f.kind == records::FieldKind::kText) {
        for (std::size_t i = 0; i < f.size; ++i) widest += "Ñ";
      } else {
        // The largest power of ten that fits has as many digits as any value.
        std::int64_t power = 1;
        // Tries 10 to the 0th up to the 17th and keeps the last cell accepted. For TARIFA, with 3
        // places, 1000000 gives "+1000.000", which fits, and 10000000 gives "+10000.000", which
        // does not, so the widest cell has 9 bytes.
        for (int n = 0; n < 18; ++n, power *= 10) {
          const std::string cell = "+" + FormatDecimal(power, f.places);
          if (!CellToField(f, cell, record).has_value()) widest = cell;
        }
      }
      // Fails too when no power fitted, because the cell is then empty and an empty cell is not a
      // number.
      EXPECT_FALSE(CellToField(f, widest, record).has_value()) << f.name << " " << widest;
      EXPECT_EQ(widest.size(), WidestCell(f)) << f.name << " " << widest;
    }
  }
}

}  // namespace
}  // namespace records
