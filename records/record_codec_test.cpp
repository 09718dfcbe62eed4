#include "records/record_codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "records/layouts/amp_record.h"
#include "records/layouts/latin1.h"
#include "tests/support/record_files.h"

namespace records {
namespace {

// Column values as a backend hands them over.
ColumnValue text(std::string_view t) { return ColumnValue{ColumnValue::Type::kText, t, 0, 0}; }
ColumnValue integer(std::int64_t i) { return ColumnValue{ColumnValue::Type::kInteger, {}, i, 0}; }
ColumnValue real(double d) { return ColumnValue{ColumnValue::Type::kReal, {}, 0, d}; }

std::span<std::byte> Bytes(AMP& r) { return std::as_writable_bytes(std::span<AMP, 1>(&r, 1)); }

std::size_t Index(std::string_view field) {
  return static_cast<std::size_t>(kAmpLayout.FindField(field) - kAmpLayout.fields.data());
}

// What a backend hands back goes into the record exactly when it fits the
// field; otherwise the reason names the field, and nothing is allocated on
// the way when it fits.
TEST(RecordCodec, DecodesWhatFitsTheFieldAndNamesWhatDoesNot) {
  const RecordCodec codec(kAmpLayout);
  struct Case {
    std::string_view field;
    ColumnValue value;
    std::string reason;  // empty: it fits
  };
  const Case cases[] = {
      {"APELL_NOMB", text("NÚÑEZ PEÑA"), ""},
      {"APELL_NOMB", text("NÚÑEZ € PEÑA"), "el campo APELL_NOMB tiene caracteres que no son ISO-8859-1"},
      {"APELL_NOMB", text("A\tB"), "el campo APELL_NOMB contiene un carácter de control"},
      {"MES", text("123"), "el campo MES tiene más de 2 caracteres"},
      {"MES", text("12   "), ""},  // blanks past the width are no loss
      {"IBC", integer(999999999), ""},
      {"IBC", integer(-1000000000), "el campo IBC no cabe en el campo"},
      {"TARIFA", real(9999.999), ""},
      {"TARIFA", real(0.5225), "el campo TARIFA tiene más de 3 decimales"},
      {"TARIFA", real(10000), "el campo TARIFA no cabe en el campo"},
      {"TARIFA", integer(3), ""},
      {"DIAS_COT", integer(2147483648LL), "el campo DIAS_COT no cabe en el campo"},
  };
  for (const auto& c : cases) {
    AMP record = testsupport::Cleared<AMP>();
    const Status status = codec.DecodeField(Index(c.field), c.value, Bytes(record));
    EXPECT_EQ(c.reason, status.reason()) << c.field;
  }
}

// Asked without a record: whether a value decodes, exactly when DecodeField
// takes it, and whether it also comes back from the record as it stands,
// so that it may go on as it is.
TEST(RecordCodec, TellsWithoutARecordWhetherAValueDecodesAndWhetherItComesBackAsItStands) {
  const RecordCodec codec(kAmpLayout);
  struct Case {
    std::string_view field;
    ColumnValue value;
    bool decodes;
    bool round_trips;
  };
  const Case cases[] = {
      {"APELL_NOMB", text("NÚÑEZ PEÑA"), true, true},
      {"APELL_NOMB", text("ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ"), true, true},  // 30 characters of two bytes
      {"APELL_NOMB", text("NÚÑEZ € PEÑA"), false, false},
      {"APELL_NOMB", text("A\tB"), false, false},
      {"APELL_NOMB", text("A\xC3"), false, false},  // a character cut short
      {"MES", text("123"), false, false},
      {"MES", text("12   "), true, false},  // Encode writes it without its blanks
      {"MES", text(""), true, true},
      {"IBC", integer(999999999), true, true},
      {"IBC", integer(-1000000000), false, false},
      {"IBC", real(5), true, false},  // Encode makes a whole number of it
      {"TARIFA", real(0.522), true, true},
      {"TARIFA", real(9999.999), true, true},
      {"TARIFA", real(0.5225), false, false},
      {"TARIFA", real(0.1 + 0.2), true, false},  // read as 0.300, which Encode writes as another double
      {"TARIFA", real(-0.0), true, false},       // Encode writes a zero without its sign
      {"TARIFA", real(10000), false, false},
      {"TARIFA", integer(3), true, false},
      {"DIAS_COT", integer(2147483647), true, true},
      {"DIAS_COT", integer(2147483648LL), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::string(c.value.text));
    AMP record = testsupport::Cleared<AMP>();
    EXPECT_EQ(c.decodes, codec.DecodeField(Index(c.field), c.value, Bytes(record)).ok());
    EXPECT_EQ(c.decodes, codec.FieldDecodes(Index(c.field), c.value));
    EXPECT_EQ(c.round_trips, codec.FieldRoundTrips(Index(c.field), c.value));
  }
  // A whole row round-trips when each of its values does.
  AMP record = testsupport::Cleared<AMP>();
  record.APELL_NOMB = *Utf8ToLatin1("PEÑA");
  testsupport::SetPacked(record.TARIFA_N, 0.522);
  std::vector<ColumnValue> row(kAmpLayout.fields.size());
  TextScratch scratch = codec.MakeScratch();
  ASSERT_TRUE(codec.Encode(Bytes(record), row, scratch).ok());
  EXPECT_TRUE(codec.RoundTrips(row));
  row[Index("MES")] = text("3 ");
  EXPECT_FALSE(codec.RoundTrips(row));
}

TEST(RecordCodec, EncodesTextsWithoutTrailingBlanksAndWithTheirTerminator) {
  const RecordCodec codec(kAmpLayout);
  AMP record = testsupport::Cleared<AMP>();
  record.APELL_NOMB = *Utf8ToLatin1("PEÑA ");
  testsupport::SetPacked(record.TARIFA, 0.522);
  std::vector<ColumnValue> row(kAmpLayout.fields.size());
  TextScratch scratch = codec.MakeScratch();
  ASSERT_TRUE(codec.Encode(Bytes(record), row, scratch).ok());
  const ColumnValue& name = row[Index("APELL_NOMB")];
  EXPECT_EQ("PEÑA", name.text);
  EXPECT_EQ('\0', name.text.data()[name.text.size()]);
  EXPECT_EQ("", row[Index("ANO")].text);
  EXPECT_EQ(ColumnValue::Type::kReal, row[Index("TARIFA")].type);
  EXPECT_EQ(0.522, row[Index("TARIFA")].real);

  // And back, byte for byte.
  AMP back = testsupport::Cleared<AMP>();
  std::memset(&back, 0x55, sizeof back);
  ASSERT_TRUE(codec.Decode(row, Bytes(back)).ok());
  EXPECT_EQ(0, std::memcmp(&record, &back, sizeof back));

  record.IBC.bytes[4] = 0x0F;  // unsigned sign: not what the codec writes
  EXPECT_EQ("el campo IBC no contiene un decimal empaquetado válido",
            codec.Encode(Bytes(record), row, scratch).reason());
}

TEST(RecordCodec, AKeyWithAControlCharacterMatchesNothingAndPositionsBeforeIt) {
  const RecordCodec codec(kAmpLayout);
  AMP record = testsupport::Cleared<AMP>();
  record.ANO = "2004";
  record.MES = "0\x01";
  record.EMP_SS = "01";
  std::vector<ColumnValue> key(kAmpLayout.fields.size());
  TextScratch scratch = codec.MakeScratch();
  bool impossible = false;
  codec.EncodeKey(0, Bytes(record), RecordCodec::KeyUse::kEquality, key, scratch, impossible);
  EXPECT_TRUE(impossible);
  codec.EncodeKey(0, Bytes(record), RecordCodec::KeyUse::kPositioning, key, scratch, impossible);
  EXPECT_FALSE(impossible);
  EXPECT_EQ("2004", key[0].text);
  EXPECT_EQ("0", key[1].text);
  EXPECT_EQ("", key[2].text);  // the lowest text from there on
}

}  // namespace
}  // namespace records
