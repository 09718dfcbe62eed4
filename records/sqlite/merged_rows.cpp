/*
 * Merges two row feeds lazily, holding one row of each side and passing on the one with the lower
 * stored key. Equal keys yield one combined row, built in a buffer of its own. What row() gives is
 * a view, good only until the following Next(), which may advance the side it came from.
 */
#include "records/sqlite/merged_rows.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "records/sqlite/row_values.h"

namespace records {
namespace {

// Texts as SQLite's RTRIM collation orders them: byte by byte, trailing
// blanks aside.
int CompareTexts(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  const std::size_t common = std::min(a.size(), b.size());
  // An empty text may have a null pointer, which memcmp must not get even for zero bytes.
  if (const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common); c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareValues(const ColumnValue& a, const ColumnValue& b) {
  // Only the type of `a` is looked at, so both rows must hold a field in the same type.
  switch (a.type) {
    case ColumnValue::Type::kText:
      return CompareTexts(a.text, b.text);
    case ColumnValue::Type::kInteger:
      return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    case ColumnValue::Type::kReal:
      return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
  }
  return 0;
}

}  // namespace

bool StatementRows::Next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    RowValues(stmt_, codec_, row_);
    return true;
  }
  // A failed step ends the rows just as SQLITE_DONE does; only failure() tells a cut-off reading
  // from a complete one.
  if (rc != SQLITE_DONE) failure_ = rc;
  return false;
}

int MergedRows::CompareKeys() const {
  for (const std::size_t i : codec_.stored_key_fields())
    if (const int c = CompareValues(storing_[i], merging_[i]); c != 0) return c;
  return 0;
}

// Each side moves on only here, once the row passed on last has been
// written: until then its values stay where they are.
bool MergedRows::Next() {
  // A side that is over is not asked again: stepping a finished statement would start it afresh
  // and repeat its rows.
  if (!stored_ready_ && !stored_over_) {
    stored_ready_ = stored_.Next();
    stored_over_ = !stored_ready_;
    if (stored_ready_) storing_ = stored_.row();
  }
  if (!merge_ready_ && !merge_over_) {
    merge_ready_ = merge_.Next();
    merge_over_ = !merge_ready_;
    if (merge_ready_) {
      merging_ = merge_.row();
      ++taken_;
    }
  }
  if (!stored_ready_ && !merge_ready_) return false;
  // A side without a row counts as the greater, so the other drains.
  const int order = !stored_ready_ ? 1 : !merge_ready_ ? -1 : CompareKeys();
  if (order < 0) {
    row_ = storing_;
    stored_ready_ = false;
  } else if (order > 0) {
    row_ = merging_;
    merge_ready_ = false;
  } else {
    // With 2=b stored and 2=x, 2=y merging, this gives 2=x and uses up both rows; 2=y then passes
    // alone, leaving met_ at 1.
    std::copy(storing_.begin(), storing_.end(), met_row_.begin());
    for (const std::size_t i : replaced_) met_row_[i] = merging_[i];
    row_ = met_row_;
    stored_ready_ = merge_ready_ = false;
    ++met_;
  }
  return true;
}

}  // namespace records
