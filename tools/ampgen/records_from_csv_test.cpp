/*
 * Runs small and large CSV texts through the reading thread and compares what comes out, line by
 * line. ReadAll reads the header, maps its names to fields and calls Next until it gives false;
 * Outcome turns each line into one string. A whole run thus compares as a list of strings, with
 * the end as its last entry.
 */
#include "tools/ampgen/records_from_csv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/field_cells.h"
#include "records/layouts/amp_record.h"

namespace ampgen::cli {
namespace {

// What came out for one line: its number, and its fields or its errors.
std::string Outcome(std::size_t line, const records::AMP& record, const std::vector<std::string>& errors) {
  std::string said = std::to_string(line) + ": ";
  if (!errors.empty()) {
    for (const auto& e : errors) said += e + ";";
    return said;
  }
  // The expected texts below show these two fields to be MES and IBC.
  const auto bytes = std::as_bytes(std::span(&record, 1));
  return said + records::FieldToCell(records::kAmpFields[1], bytes) + " " +
         records::FieldToCell(records::kAmpFields[9], bytes);
}

// Every line of `csv` after its header as RecordsFromCsv gives them, and
// what it gives at the end.
std::vector<std::string> ReadAll(const std::string& csv) {
  CsvReader reader(csv);
  CsvRecord header;
  EXPECT_EQ(CsvReader::Result::kRecord, reader.Next(header));
  std::vector<const records::FieldSpec*> columns;
  for (const auto& name : header.fields) columns.push_back(records::kAmpLayout.FindField(name));
  std::vector<std::byte> cleared(sizeof(records::AMP), std::byte{' '});
  records::AMP record{};
  std::memcpy(&record, cleared.data(), sizeof record);
  // Declared after the reader, so it is destroyed first and its thread has stopped before the
  // reader goes.
  RecordsFromCsv lines(reader, columns, cleared);
  std::vector<std::string> outcomes;
  std::size_t line = 0;
  std::vector<std::string> errors;
  while (lines.Next(line, std::as_writable_bytes(std::span(&record, 1)), errors))
    outcomes.push_back(Outcome(line, record, errors));
  // After the last call, `errors` holds the reason for the end, or nothing when the CSV was read
  // through.
  std::string end = "end";
  for (const auto& e : errors) end += ": " + e;
  outcomes.push_back(end);
  return outcomes;
}

TEST(RecordsFromCsv, GivesEveryLineInOrderWithWhatIsWrongWithIt) {
  // Many lines, over several blocks.
  std::string many = "MES,IBC\n";
  std::vector<std::string> expected;
  for (int i = 1; i <= 1000; ++i) {
    many += "01," + std::to_string(i) + "\n";
    expected.push_back(std::to_string(i + 1) + ": 01 " + std::to_string(i));
  }
  expected.push_back("end");
  EXPECT_EQ(expected, ReadAll(many));

  EXPECT_EQ((std::vector<std::string>{
                "2: 01 5",
                "3: line 3, column MES: \"123\" has 3 characters; the field holds 2;"
                "line 3, column IBC: \"x\" is not a number (write it as 1500000 or -0.522);",
                "4: line 4: 1 value where the header names 2 columns;",
                "5: 02 7",
                "end: line 6: a quoted field is not closed",
            }),
            ReadAll("MES,IBC\n01,5\n123,x\n9\n02,7\n\"03,8\n"));
  // A header alone gives no line and no error.
  EXPECT_EQ((std::vector<std::string>{"end"}), ReadAll("MES,IBC\n"));
}

TEST(RecordsFromCsv, StopsWhenItsCallerGivesUp) {
  std::string many = "MES,IBC\n";
  // 100000 lines would fill 391 blocks, far more than the single call below takes.
  for (int i = 0; i < 100000; ++i) many += "01,1\n";
  CsvReader reader(many);
  CsvRecord header;
  ASSERT_EQ(CsvReader::Result::kRecord, reader.Next(header));
  std::vector<std::byte> record(sizeof(records::AMP), std::byte{' '});
  RecordsFromCsv lines(reader, {records::kAmpLayout.FindField("MES"), records::kAmpLayout.FindField("IBC")}, record);
  std::size_t line = 0;
  std::vector<std::string> errors;
  // The constructor took its own copy of `record` as the cleared one, so the same bytes can serve
  // here as the output.
  EXPECT_TRUE(lines.Next(line, record, errors));
  EXPECT_EQ(2u, line);
}  // destroyed while its thread is blocks ahead

}  // namespace
}  // namespace ampgen::cli
