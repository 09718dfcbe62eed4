/*
 * Exercises the packed decimals, the fixed-width text fields and the ISO-8859-1 conversion on
 * which the record layouts rest. The packed tests go from values to bytes and back, first through
 * the real-number functions and then through the unscaled integer ones beneath them, and pin exact
 * bytes where the stored form matters. The text tests cover cutting, blank padding and ordering,
 * and the last ones tie the fields to the conversion: text becomes one byte per character before
 * it is cut.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "records/layouts/latin1.h"
#include "records/layouts/packed_decimal.h"
#include "records/layouts/text_field.h"

namespace records {
namespace {

// Encodes, decodes and encodes again, so that the caller can compare the final value and this
// function the two encodings. Comparing the bytes catches what values alone would hide, since
// signs C and F both read as positive.
template <std::size_t B, int P>
double RoundTrip(double value) {
  Packed<B, P> field{};
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((RealToPacked<B, P>(value, field))) << value;
  Packed<B, P> again{};
  EXPECT_TRUE((RealToPacked<B, P>(PackedToReal<B, P>(field), again)));
  EXPECT_EQ(0, std::memcmp(field.bytes, again.bytes, B)) << value;
  return PackedToReal<B, P>(again);
}

TEST(PackedDecimal, EveryLimitComesBackUnchanged) {
  // Four bytes hold seven digits and a sign, so with three decimals 9999.999 is the largest
  // magnitude. The comparison is exact: decoding must give the very double that the literal gives.
  for (double v : {0.007, 1.000, 9999.999, 0.522, 0.0, -0.007, -1.0, -9999.999, 0.001})
    EXPECT_EQ(v, (RoundTrip<4, 3>(v))) << v;
  for (double v : {999999999.0, -999999999.0, 1.0, 0.0, 1500000.0, -1.0}) EXPECT_EQ(v, (RoundTrip<5, 0>(v))) << v;
}

TEST(PackedDecimal, UsesTheStandardArrangement) {
  Packed<4, 3> rate{};
  ASSERT_TRUE((RealToPacked<4, 3>(0.522, rate)));
  // 0.522 is 522 thousandths: the seven digits 0000522 followed by sign C for positive. The
  // negative amount below fills all nine digits and ends in D.
  const unsigned char expected[] = {0x00, 0x00, 0x52, 0x2C};
  EXPECT_EQ(0, std::memcmp(expected, rate.bytes, 4));
  Packed<5, 0> amount{};
  ASSERT_TRUE((RealToPacked<5, 0>(-123456789, amount)));
  const unsigned char negative[] = {0x12, 0x34, 0x56, 0x78, 0x9D};
  EXPECT_EQ(0, std::memcmp(negative, amount.bytes, 5));
}

TEST(PackedDecimal, RefusesWhatDoesNotFitAndLeavesTheFieldAlone) {
  Packed<4, 3> rate{};
  ASSERT_TRUE((RealToPacked<4, 3>(1.5, rate)));
  // 9999.9995 is below 10000 but rounds to 10000.000, which needs an eighth digit, so the range
  // has to be judged after rounding.
  for (double v : {10000.0, 9999.9995, -10000.0, std::nan(""), double(INFINITY)}) {
    EXPECT_FALSE((RealToPacked<4, 3>(v, rate))) << v;
    // The 1.5 stored beforehand must survive each refusal, so a caller may keep using the field
    // when the conversion returns false.
    EXPECT_EQ(1.5, (PackedToReal<4, 3>(rate)));
  }
  Packed<5, 0> amount{};
  EXPECT_FALSE((RealToPacked<5, 0>(1000000000.0, amount)));
  EXPECT_FALSE((RealToPacked<5, 0>(-1000000000.0, amount)));
}

TEST(PackedDecimal, RoundsExtraPlacesHalfAwayFromZero) {
  Packed<5, 0> amount{};
  ASSERT_TRUE((RealToPacked<5, 0>(2.5, amount)));
  EXPECT_EQ(3.0, (PackedToReal<5, 0>(amount)));
  ASSERT_TRUE((RealToPacked<5, 0>(-2.5, amount)));
  EXPECT_EQ(-3.0, (PackedToReal<5, 0>(amount)));
  // -0.4 rounds to zero, which must be stored with sign C; 0D would make two encodings of the same
  // number.
  ASSERT_TRUE((RealToPacked<5, 0>(-0.4, amount)));  // no negative zero
  EXPECT_TRUE(packed::IsCanonical(amount.bytes));
}

TEST(PackedDecimal, TellsMalformedBytesApart) {
  // The A stands where a digit belongs, and the 5 in the next array stands where the sign belongs.
  const unsigned char bad_digit[] = {0x1A, 0x0C};
  const unsigned char bad_sign[] = {0x12, 0x35};
  const unsigned char unsigned_sign[] = {0x12, 0x3F};
  const unsigned char negative_zero[] = {0x00, 0x0D};
  EXPECT_FALSE(packed::DecodeUnscaled(bad_digit));
  EXPECT_FALSE(packed::DecodeUnscaled(bad_sign));
  // Sign F is read as positive but is not canonical, so bytes can be readable without being what
  // the encoder would write.
  EXPECT_EQ(123, *packed::DecodeUnscaled(unsigned_sign));
  EXPECT_FALSE(packed::IsCanonical(unsigned_sign));
  EXPECT_FALSE(packed::IsCanonical(negative_zero));
  EXPECT_TRUE(std::isnan(packed::ToReal(bad_digit, 0)));
}

// Every byte in every position, against the digits and sign read one nibble
// at a time: the decoder reads whole bytes through a table.
TEST(PackedDecimal, ReadsEveryByteAsItsTwoNibblesSay) {
  for (std::size_t position = 0; position < 3; ++position) {
    for (unsigned b = 0; b < 256; ++b) {
      // Valid on its own, 01 23 4C reads as 1234, so whether each variant is valid depends only on
      // the byte put in.
      unsigned char field[3] = {0x01, 0x23, 0x4C};
      field[position] = static_cast<unsigned char>(b);
      std::int64_t expected = 0;
      bool digits = true;
      for (std::size_t i = 0; i < 3; ++i) {
        const unsigned high = field[i] >> 4, low = field[i] & 0x0F;
        // The low nibble of the last byte is the sign, so it is exempt from the digit check and
        // adds nothing to the value.
        digits &= high <= 9 && (i == 2 || low <= 9);
        expected = i == 2 ? expected * 10 + high : expected * 100 + high * 10 + low;
      }
      const unsigned sign = field[2] & 0x0F;
      const bool valid = digits && (sign == 0x0C || sign == 0x0D || sign == 0x0F);
      const auto got = packed::DecodeUnscaled(field);
      ASSERT_EQ(valid, got.has_value()) << position << " " << b;
      if (valid) {
        EXPECT_EQ(sign == 0x0D ? -expected : expected, *got) << position << " " << b;
      }
    }
  }
  // The canonical decoder gets only bytes the encoder has just written, with both signs, zero and
  // the full nine digits.
  for (std::int64_t v : {0LL, 7LL, -42LL, 99999LL, 123456789LL, -999999999LL}) {
    unsigned char field[5];
    packed::EncodeUnscaled(v, field);
    EXPECT_EQ(v, packed::DecodeCanonical(field)) << v;
  }
}

TEST(TextField, CutsPadsAndComparesWithBlankPadding) {
  Text<30> name{};
  name = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmno");
  // The 51 characters are cut to the first 30: the 26 letters and 0123.
  EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", name.view());
  name = "PÉREZ";
  // The padding is worked out from the literal's size in bytes, because É takes two bytes in UTF-8
  // and the field counts bytes.
  EXPECT_EQ(std::string("PÉREZ") + std::string(30 - std::string("PÉREZ").size(), ' '), name.view());

  Text<2> caso{};
  caso = "0";
  // The shorter side counts as padded with blanks, so "0" equals the stored "0 ". A leading blank
  // is significant, as the " 0" case shows.
  EXPECT_TRUE(caso == "0");
  EXPECT_TRUE(caso == "0 ");
  EXPECT_FALSE(caso == "00");
  caso = "00";
  EXPECT_TRUE(caso == "00");
  EXPECT_FALSE(caso == "0");
  caso = " 0";
  EXPECT_FALSE(caso == "0");

  // A blank sorts above the control characters and below everything printable.
  EXPECT_TRUE(ComparePadded("AB", "AB!") < 0);
  EXPECT_TRUE(ComparePadded("AB", "AB\x01") > 0);
  // This holds only if bytes compare as unsigned: as a signed char, D1 would be negative and sort
  // before Z.
  EXPECT_TRUE(ComparePadded("Z", "\xD1") < 0);  // Ñ after Z in ISO-8859-1
}

TEST(TextField, CuttingNeverSplitsASpanishCharacter) {
  const std::string latin1 = *Utf8ToLatin1("NUÑEZ MUÑOZ");
  // Eleven characters, although the UTF-8 literal has thirteen bytes. Cut to three bytes, the
  // UTF-8 form would end in half an Ñ.
  EXPECT_EQ(11u, latin1.size());
  Text<3> cut{};
  cut = latin1;
  EXPECT_EQ("NU\xD1", cut.view());
  EXPECT_EQ("NUÑ", Latin1ToUtf8(cut.view()));
}

TEST(Latin1, ConvertsEveryByteBothWaysAndRefusesTheRest) {
  std::string all;
  // Includes the zero byte, so the conversions must go by the text's length and not stop at a
  // terminator.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(all, *Utf8ToLatin1(Latin1ToUtf8(all)));
  EXPECT_EQ("\xE1\xFC\xD1", *Utf8ToLatin1("áüÑ"));
  EXPECT_FALSE(Utf8ToLatin1("€"));         // U+20AC
  EXPECT_FALSE(Utf8ToLatin1("\xC3"));      // cut short
  EXPECT_FALSE(Utf8ToLatin1("\xC3\x28"));  // bad continuation
  EXPECT_FALSE(Utf8ToLatin1("\xC0\x80"));  // overlong
}

TEST(Latin1, TheCharactersOfAnyNameOneByteEach) {
  // Each pair is a UTF-8 text and its expected one-byte form. The literals are split after a hex
  // escape because the escape would otherwise take in the digits that follow it.
  const std::pair<std::string, std::string> cases[] = {
      {"amñ01002.dat",
       "am\xF1"
       "01002.dat"},
      {"AMÉ01002.DAT",
       "AM\xC9"
       "01002.DAT"},
      {"am€01002.dat", "am?01002.dat"},  // beyond ISO-8859-1
      {"am\xF0\x9F\x98\x80"
       "01.dat",
       "am?01.dat"},  // four bytes, one character
      {"am\xC3"
       "01.dat",
       "am?01.dat"},  // a stray byte
      {"am\xE2\x82"
       "01.dat",
       "am??01.dat"},  // cut short: each byte its own
      {"", ""},
  };
  for (const auto& [utf8, latin1] : cases) {
    EXPECT_EQ(latin1, Latin1Characters(utf8)) << utf8;
    // Both functions must agree on what one character is, malformed bytes included, so the count
    // equals the converted length.
    EXPECT_EQ(latin1.size(), Utf8CharacterCount(utf8)) << utf8;
  }
}

}  // namespace
}  // namespace records
