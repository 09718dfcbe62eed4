#include "records/rows_ahead.h"

namespace records {

RowsAhead::RowsAhead(RowFeed& feed, std::size_t fields)
    : feed_(feed),
      fields_(fields),
      blocks_(Block{.values = std::vector<ColumnValue>(fields * kRowsPerBlock),
                    .texts = {},
                    .text_at = std::vector<std::size_t>(fields * kRowsPerBlock)},
              [this](Block& block, const std::atomic<bool>& stopping) { return Fill(block, stopping); }) {}

// Copies rows into the block; their texts go into the block's own room,
// which may move as it grows, so that they are pointed at once it is full.
RowsAhead::Blocks::Filled RowsAhead::Fill(Block& block, const std::atomic<bool>& stopping) {
  Blocks::Filled made;
  block.texts.clear();
  while (made.count < kRowsPerBlock && !stopping) {
    if (!feed_.Next()) {
      made.last = true;
      break;
    }
    const std::span<const ColumnValue> row = feed_.row();
    const std::size_t first = made.count * fields_;
    for (std::size_t i = 0; i < fields_; ++i) {
      block.values[first + i] = row[i];
      if (row[i].type != ColumnValue::Type::kText) continue;
      block.text_at[first + i] = block.texts.size();
      block.texts.append(row[i].text);
    }
    ++made.count;
  }
  for (std::size_t v = 0; v < made.count * fields_; ++v) {
    ColumnValue& value = block.values[v];
    if (value.type == ColumnValue::Type::kText)
      value.text = std::string_view(block.texts.data() + block.text_at[v], value.text.size());
  }
  return made;
}

bool RowsAhead::Next() {
  const Blocks::Item item = blocks_.Next();
  if (!item.found) return false;
  row_ = std::span<const ColumnValue>(item.block->values).subspan(item.index * fields_, fields_);
  return true;
}

}  // namespace records
