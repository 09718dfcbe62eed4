#include "tools/ampgen/records_from_csv.h"

#include <cstring>

#include "records/field_cells.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {

using platform::Filled;

RecordsFromCsv::RecordsFromCsv(CsvReader& reader, std::vector<const records::FieldSpec*> columns,
                               std::vector<std::byte> cleared)
    : reader_(reader), columns_(std::move(columns)), cleared_(std::move(cleared)) {
  for (auto& block : blocks_) block.records.resize(cleared_.size() * kLinesPerBlock);
  thread_ = std::thread([this] { Read(); });
}

RecordsFromCsv::~RecordsFromCsv() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// One line into the block's next place; false at the end of the CSV.
bool RecordsFromCsv::ReadLine(Block& block) {
  const std::size_t at = block.count;
  std::vector<std::string>& errors = block.errors[at];
  errors.clear();
  const auto result = reader_.Next(record_);
  if (result == CsvReader::Result::kError) errors.push_back(reader_.error());
  if (result != CsvReader::Result::kRecord) return false;
  block.lines[at] = record_.line;
  if (record_.fields.size() != columns_.size()) {
    errors.push_back(Filled(P_("line %1$s: %2$s value where the header names %3$s columns",
                               "line %1$s: %2$s values where the header names %3$s columns", record_.fields.size()),
                            {std::to_string(record_.line), std::to_string(record_.fields.size()),
                             std::to_string(columns_.size())}));
    return true;
  }
  const std::span<std::byte> record(block.records.data() + at * cleared_.size(), cleared_.size());
  std::memcpy(record.data(), cleared_.data(), cleared_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const auto& field = *columns_[i];
    if (auto refusal = records::CellToField(field, record_.fields[i], record))
      errors.push_back(Filled(_("line %1$s, column %2$s: %3$s"),
                              {std::to_string(record_.line), field.name, Translated(*refusal)}));
  }
  return true;
}

// The reading thread: fills one block at a time, out of the lock, and hands
// it over whole, so that the two threads meet once per block.
void RecordsFromCsv::Read() {
  for (std::size_t n = 0;; ++n) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || n - taken_ < kBlocks; });
      if (stop_) return;
    }
    Block& block = blocks_[n % kBlocks];
    block.count = 0;
    block.last = false;
    while (block.count < kLinesPerBlock && !block.last) {
      if (ReadLine(block))
        ++block.count;
      else
        block.last = true;
    }
    {
      std::lock_guard lock(mutex_);
      filled_ = n + 1;
    }
    changed_.notify_all();
    if (block.last) return;
  }
}

bool RecordsFromCsv::Next(std::size_t& line, std::span<std::byte> record, std::vector<std::string>& errors) {
  for (;;) {
    if (!ready_) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > taken_; });
      ready_ = true;
    }
    const Block& block = blocks_[taken_ % kBlocks];
    if (position_ < block.count || block.last) {
      errors = block.errors[position_];
      if (position_ == block.count) return false;  // the end, and why
      line = block.lines[position_];
      if (errors.empty())
        std::memcpy(record.data(), block.records.data() + position_ * cleared_.size(), cleared_.size());
      ++position_;
      return true;
    }
    {
      std::lock_guard lock(mutex_);
      ++taken_;
    }
    changed_.notify_all();
    position_ = 0;
    ready_ = false;
  }
}

}  // namespace ampgen::cli
