#include "records/sqlite/merged_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/layouts/amp_record.h"

namespace records {
namespace {

// Rows of the comparison file's layout given by their document (the last
// component of the stored key, the others empty) and a name.
class Rows final : public RowFeed {
 public:
  Rows(const RecordCodec& codec, std::vector<std::pair<std::string, std::string>> rows)
      : rows_(std::move(rows)), row_(codec.field_count()) {
    for (auto& v : row_) v = ColumnValue{ColumnValue::Type::kInteger, {}, 0, 0};
    for (const std::size_t i : codec.stored_key_fields()) row_[i] = ColumnValue{ColumnValue::Type::kText, "", 0, 0};
  }
  bool Next() override {
    if (next_ == rows_.size()) return false;
    row_[kDocto].type = row_[kName].type = ColumnValue::Type::kText;
    row_[kDocto].text = rows_[next_].first;
    row_[kName].text = rows_[next_].second;
    ++next_;
    return true;
  }
  std::span<const ColumnValue> row() const override { return row_; }

  static constexpr std::size_t kDocto = 5, kName = 7;  // DOCTO_IDENT, APELL_NOMB

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
  std::size_t next_ = 0;
  std::vector<ColumnValue> row_;
};

// Stored rows and merge rows in the stored order, equal keys among them, a
// key with trailing blanks, a merge row out of the order: each key of both
// comes once, in order, merged where they meet; the rest passes as it is.
TEST(MergedRows, PutsTheMergeRowsAmongTheStoredOnesInTheStoredOrder) {
  const RecordCodec codec(kAmpLayout);
  const std::size_t replaced[] = {Rows::kName};
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> stored, merge;
    std::string out;  // document=name of each row passed on
    long long met;
  } const cases[] = {
      {"none", {}, {}, "", 0},
      {"only stored", {{"1", "a"}, {"2", "b"}}, {}, "1=a 2=b", 0},
      {"only merged", {}, {{"1", "x"}}, "1=x", 0},
      {"among", {{"2", "b"}, {"4", "d"}}, {{"1", "w"}, {"2", "x"}, {"3", "y"}, {"5", "z"}}, "1=w 2=x 3=y 4=d 5=z", 1},
      {"twice a key", {{"2", "b"}}, {{"2", "x"}, {"2", "y"}}, "2=x 2=y", 1},
      {"trailing blanks", {{"2 ", "b"}}, {{"2", "x"}}, "2 =x", 1},
      {"out of order", {{"1", "a"}, {"3", "c"}}, {{"3", "x"}, {"1", "y"}}, "1=a 3=x 1=y", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rows stored(codec, c.stored), merge(codec, c.merge);
    MergedRows merged(codec, stored, merge, replaced);
    std::string out;
    while (merged.Next())
      out += (out.empty() ? "" : " ") + std::string(merged.row()[Rows::kDocto].text) + "=" +
             std::string(merged.row()[Rows::kName].text);
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(static_cast<long long>(c.merge.size()), merged.taken());
    EXPECT_EQ(c.met, merged.met());
  }
}

}  // namespace
}  // namespace records
