/*
 * Checks reading CSV from a string, reading it from a file in small pieces, and writing it. The
 * string reader is held against literal tables of records, errors and bounds, through one helper
 * that drains it. The file reader is then held against what the string reader gives for the same
 * text, so it needs no expected records of its own. The writer is checked cell by cell and at last
 * by reading its output back.
 */
#include "tools/ampgen/csv.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace ampgen::cli {
namespace {

using Records = std::vector<std::pair<std::size_t, std::vector<std::string>>>;

// Gives the records read up to the end or the first error, so a failure looks like a shorter text
// unless error is passed. A text that reads well leaves error untouched: callers start from an
// empty string.
Records ReadAll(std::string_view text, std::string* error = nullptr, const CsvLimits& limits = {}) {
  CsvReader reader(text);
  reader.Limit(limits);
  CsvRecord record;
  Records out;
  while (true) {
    const auto result = reader.Next(record);
    if (result == CsvReader::Result::kEnd) break;
    if (result == CsvReader::Result::kError) {
      if (error != nullptr) *error = reader.error();
      break;
    }
    out.emplace_back(record.line, record.fields);
  }
  return out;
}

TEST(CsvReader, ReadsRecordsAndTheLinesTheyStartOn) {
  struct Case {
    const char* name;
    std::string text;
    Records expected;
  };
  const Case cases[] = {
      {"CRLF", "a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"LF", "a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"no final line break", "a,b\r\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"a CR that ends the text", "a,b\r", {{1, {"a", "b"}}}},
      {"empty fields", ",,\r\n", {{1, {"", "", ""}}}},
      {"an empty line is one empty field", "a\r\n\r\nb\r\n", {{1, {"a"}}, {2, {""}}, {3, {"b"}}}},
      {"quoted comma and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\r\n", {{1, {"x,y", "say \"hi\""}}}},
      {"a line break inside quotes moves the next record's line",
       "\"two\r\nlines\",z\r\nnext\r\n",
       {{1, {"two\r\nlines", "z"}}, {3, {"next"}}}},
      {"an empty quoted field", "\"\",a\n", {{1, {"", "a"}}}},
      {"blanks are kept", " a , b \n", {{1, {" a ", " b "}}}},
      {"UTF-8 bytes pass as they are", "PEÑA,José\n", {{1, {"PEÑA", "José"}}}},
      {"a byte order mark is skipped",
       "\xEF\xBB\xBF"
       "ANO,MES\n",
       {{1, {"ANO", "MES"}}}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(c.expected, ReadAll(c.text, &error)) << c.name;
    // An error after the last expected record would leave the records equal, so its absence is
    // checked too.
    EXPECT_EQ("", error) << c.name;
  }
}

TEST(CsvReader, RefusesMalformedRecordsNamingTheirLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"a\n\"open,b\nc\n", "line 2: a quoted field is not closed"},
      {"a\nb\"c\n", "line 2: a quote inside a field that is not quoted"},
      {"a\n\"b\"c\n", "line 2: text after the closing quote of a field"},
      {"a\nb\rc\n", "line 2: a carriage return inside a field that is not quoted"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto records = ReadAll(c.text, &error);
    EXPECT_EQ(c.error, error) << c.text;
    EXPECT_EQ(1u, records.size()) << "the good record before the bad one is read: " << c.text;
  }
}

TEST(CsvReader, RefusesACellOrARecordThatPassesItsBoundAsSoonAsItDoes) {
  const CsvLimits limits{3, "%1$s is too long", 2, "too many cells"};
  struct Case {
    std::string text;
    std::string error;  // none: read whole
  };
  // The bounds are 3 bytes a cell and 2 cells a record. Eight quotes are an outer pair around
  // three doubled ones, a value of 3 bytes, just within the bound. The message shows the start of
  // a cell but counts all its characters: ab, a line break and cd make 5. A text that ends inside
  // open quotes is reported as not closed, even with the cell past its bound.
  const Case cases[] = {
      {"abc,de\nxyz\n", ""},
      {"\"a\"\"b\",\"\"\"\"\"\"\"\"\n", ""},  // a doubled quote is one byte of the value
      {"abcd\n", "line 1, column 1: \"abc…\" (4 characters) is too long"},
      {"x\ny,\"ab\ncd\"\n", "line 2, column 2: \"ab\\n…\" (5 characters) is too long"},
      {"x\nabcdé\"\n",
       "line 2, column 1: \"abc…\" (5 characters) is too long"},  // past the bound, a quote is no matter
      {"x\na,b,c\n", "line 2: too many cells"},
      {"x\n\"abcd", "line 2: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    std::string error;
    ReadAll(c.text, &error, limits);
    EXPECT_EQ(c.error, error) << c.text;
  }
}

// A file read a few bytes at a time gives the records and the errors that
// the whole text gives, however its pieces fall.
TEST(CsvFileReader, ReadsAFileInPiecesAsTheWholeTextReads) {
  const std::string texts[] = {
      "\xEF\xBB\xBF"
      "ANO,MES\r\n2024,01\r\n",
      "\"two\r\nlines\",z\r\n\"x,y\",\"say \"\"hi\"\"\"\r\nnext",
      "a\r\n\r\n\"\"\"\"\"\",\"\n\n\"\r\nb\r",
      "a\n\"open,b\nc\n",
      "a\nb\"c\nd\n",
      "a\n\"b\"c\n",
      "",
  };
  testsupport::TempDir dir;
  // The inner braces close the stream, so the whole text is written out before the reader opens
  // the file.
  for (const auto& text : texts) {
    { std::ofstream(dir.file("in.csv"), std::ios::binary) << text; }
    std::string whole_error;
    const Records whole = ReadAll(text, &whole_error);
    for (std::size_t read_size : {1u, 2u, 3u, 5u, 1u << 20}) {
      CsvFileReader reader(read_size);
      ASSERT_FALSE(reader.Open(dir.file("in.csv")).has_value());
      Records pieces;
      std::string error;
      CsvRecord record;
      for (CsvReader::Result r; (r = reader.Next(record)) != CsvReader::Result::kEnd;) {
        if (r == CsvReader::Result::kError) {
          error = reader.error();
          break;
        }
        pieces.emplace_back(record.line, record.fields);
      }
      EXPECT_EQ(whole, pieces) << text << " read " << read_size << " at a time";
      EXPECT_EQ(whole_error, error) << text << " read " << read_size << " at a time";
    }
  }
  CsvFileReader absent;
  EXPECT_EQ("cannot be read: No such file or directory", absent.Open(dir.file("absent.csv")).value_or(""));
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ("plain", CsvField("plain"));
  EXPECT_EQ("", CsvField(""));
  EXPECT_EQ("PEÑA GÓMEZ", CsvField("PEÑA GÓMEZ"));
  EXPECT_EQ("\"a,b\"", CsvField("a,b"));
  EXPECT_EQ("\"say \"\"hi\"\"\"", CsvField("say \"hi\""));
  EXPECT_EQ("\"two\nlines\"", CsvField("two\nlines"));
  EXPECT_EQ("\"cr\r\"", CsvField("cr\r"));
  EXPECT_EQ("\" 3\"", CsvField(" 3"));
  EXPECT_EQ("\"3 \"", CsvField("3 "));
  EXPECT_EQ("a,\"b,c\",\r\n", CsvLine({"a", "b,c", ""}));
}

TEST(CsvWriter, WhatItWritesReadsBackTheSame) {
  const std::vector<std::string> fields{"", " ", "a,b", "\"", "x\r\ny", "ÑANDÚ", " lead", "trail ", ",,\"\""};
  const std::string text = CsvLine(fields) + CsvLine({"end"});
  EXPECT_EQ((Records{{1, fields}, {3, {"end"}}}), ReadAll(text));
}

}  // namespace
}  // namespace ampgen::cli
