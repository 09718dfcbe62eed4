/*
 * Turns CSV lines into fixed-size records on a thread of its own and hands them out one at a time.
 * Fill runs on that thread and has ReadLine fill a block place by place; Next takes the finished
 * places from blocks_ in order and copies them to the caller. From construction on, reader_ and
 * record_ are the filling thread's alone, while both sides read the constant cleared_.
 */
#include "tools/ampgen/records_from_csv.h"

#include <cstring>

#include "records/field_cells.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {

using platform::Filled;

// The block's size comes from the member cleared_, as the parameter is already moved from by then.
// The lambda keeps `this`, so the object must stay where it is.
RecordsFromCsv::RecordsFromCsv(CsvReader& reader, std::vector<const records::FieldSpec*> columns,
                               std::vector<std::byte> cleared)
    : reader_(reader),
      columns_(std::move(columns)),
      cleared_(std::move(cleared)),
      blocks_(Block{.records = std::vector<std::byte>(cleared_.size() * kLinesPerBlock), .lines = {}, .errors = {}},
              [this](Block& block, const std::atomic<bool>&) { return Fill(block); }) {}

// One line into the block's next place; false at the end of the CSV.
bool RecordsFromCsv::ReadLine(Block& block, std::size_t at) {
  std::vector<std::string>& errors = block.errors[at];
  errors.clear();
  const auto result = reader_.Next(record_);
  if (result == CsvReader::Result::kError) errors.push_back(reader_.error());
  if (result != CsvReader::Result::kRecord) return false;
  block.lines[at] = record_.line;
  if (record_.fields.size() != columns_.size()) {
    errors.push_back(
        Filled(P_("line %1$s: %2$s value where the header names %3$s columns",
                  "line %1$s: %2$s values where the header names %3$s columns", record_.fields.size()),
               {std::to_string(record_.line), std::to_string(record_.fields.size()), std::to_string(columns_.size())}));
    // A line with the wrong number of values still counts as a line, so reading goes on after it.
    return true;
  }
  const std::span<std::byte> record(block.records.data() + at * cleared_.size(), cleared_.size());
  // Fields that no column names keep the cleared content.
  std::memcpy(record.data(), cleared_.data(), cleared_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const auto& field = *columns_[i];
    // A refusal does not end the loop, so one line can report several columns.
    if (auto refusal = records::CellToField(field, record_.fields[i], record))
      errors.push_back(
          Filled(_("line %1$s, column %2$s: %3$s"), {std::to_string(record_.line), field.name, Translated(*refusal)}));
  }
  return true;
}

// Reads lines into the block up to its end or the CSV's. A block of lines
// is soon read, so it is not cut short when stopping.
RecordsFromCsv::Blocks::Filled RecordsFromCsv::Fill(Block& block) {
  Blocks::Filled made;
  // A CSV of exactly 256 lines fills one block without meeting the end; the next call then gives
  // count 0 with `last` set.
  while (made.count < kLinesPerBlock && !made.last) {
    if (ReadLine(block, made.count)) ++made.count;
    else made.last = true;
  }
  return made;
}

bool RecordsFromCsv::Next(std::size_t& line, std::span<std::byte> record, std::vector<std::string>& errors) {
  const Blocks::Item item = blocks_.Next();
  const Block& block = *item.block;
  // Copied before the test for the end, since the reason for a broken end lies in that place too.
  errors = block.errors[item.index];
  if (!item.found) return false;  // the end, and why
  line = block.lines[item.index];
  if (errors.empty()) std::memcpy(record.data(), block.records.data() + item.index * cleared_.size(), cleared_.size());
  return true;
}

}  // namespace ampgen::cli
