// The rows of a binary COPY stream in key order, the last of each key kept.
#include "records/postgres/last_row_of_each_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/postgres/binary_format.h"

namespace records {
namespace {

void AppendField(std::string& out, const std::string* value) {
  const std::uint32_t n = value == nullptr ? 0xffffffffu : static_cast<std::uint32_t>(value->size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((n >> shift) & 0xff));
  if (value != nullptr) out += *value;
}

// A row of three fields: a key of two (the first and the third) and a value.
std::string Row(const std::string& period, const std::string& value, const std::string& docto) {
  std::string row;
  AppendBinaryFieldCount(row, 3);
  AppendField(row, &period);
  AppendField(row, &value);
  AppendField(row, &docto);
  return row;
}

std::string Stream(const std::vector<std::string>& rows) {
  std::string s;
  AppendBinaryCopyHeader(s);
  for (const auto& r : rows) s += r;
  AppendBinaryCopyTrailer(s);
  return s;
}

// Fed in pieces of `size` bytes: what it lets through, or "failed".
std::string Filtered(const std::string& stream, std::size_t size, long long* kept = nullptr) {
  LastRowOfEachKey filter({0, 2});
  std::string out;
  for (std::size_t at = 0; at < stream.size(); at += size)
    if (!filter.Take(std::string_view(stream).substr(at, size), out)) return "failed";
  if (!filter.complete()) return "incomplete";
  if (kept != nullptr) *kept = filter.rows_kept();
  return out;
}

TEST(LastRowOfEachKey, KeepsTheLastRowOfEachRunOfOneKeyWhereverTheStreamIsCut) {
  const std::vector<std::string> rows = {
      Row("200403", "1", "10"), Row("200403", "2", "10"), Row("200403", "3", "100"),  // 10 twice, then 100
      Row("200403", "4", "20"), Row("200404", "5", "20"),                             // one docto, two periods
      Row("200405", "6", "30"), Row("200405", "7", "30"), Row("200405", "8", "30"),
      Row("200405", "9", ""),   Row("200405", "10", "")};  // an empty key field
  const std::string expected = Stream({rows[1], rows[2], rows[3], rows[4], rows[7], rows[9]});
  const std::string stream = Stream(rows);
  for (std::size_t size : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                           std::size_t{19}, std::size_t{20}, std::size_t{64}}) {
    SCOPED_TRACE(size);
    long long kept = 0;
    EXPECT_EQ(expected, Filtered(stream, size, &kept));
    EXPECT_EQ(6, kept);
  }
  EXPECT_EQ(Stream({}), Filtered(Stream({}), 5));  // no rows at all
}

TEST(LastRowOfEachKey, RefusesWhatIsNotAWholeStreamOfSuchRows) {
  const std::string good = Stream({Row("200403", "1", "10")});
  std::string bad_signature = good;
  bad_signature[0] = 'X';
  std::string short_row;  // a row of fewer fields than its key needs
  AppendBinaryFieldCount(short_row, 2);
  AppendField(short_row, &good);
  AppendField(short_row, &good);
  std::string null_key;
  const std::string some = "1";
  AppendBinaryFieldCount(null_key, 3);
  AppendField(null_key, nullptr);
  AppendField(null_key, &some);
  AppendField(null_key, &some);
  struct Case {
    const char* what;
    std::string stream;
    const char* outcome;
  } cases[] = {
      {"another signature", bad_signature, "failed"},
      {"bytes after the trailer", good + "x", "failed"},
      {"a key field short of the fields", Stream({short_row}), "failed"},
      {"a key field without a value", Stream({null_key}), "failed"},
      {"no trailer", good.substr(0, good.size() - 2), "incomplete"},
      {"a row cut short", good.substr(0, good.size() - 4), "incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome, Filtered(c.stream, 3));
  }
}

}  // namespace
}  // namespace records
