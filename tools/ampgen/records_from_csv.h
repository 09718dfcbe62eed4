// The lines of a CSV file made into records by a thread of their own, a few
// blocks of lines ahead of the caller who stores them: while the store
// writes one record, the next lines are being parsed and their values put
// into their fields. Lines come out in their order, each with what is wrong
// with it, so the caller sees just what reading one line at a time shows.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "records/blocks_ahead.h"
#include "records/layouts/record_layout.h"
#include "tools/ampgen/csv.h"

namespace ampgen::cli {

class RecordsFromCsv {
 public:
  // Reads on from `reader`, whose header is read, each line into a copy of
  // `cleared` through the fields of `columns`, one per column. The reader
  // is the thread's until this is destroyed (which stops the thread and
  // waits for it).
  RecordsFromCsv(CsvReader& reader, std::vector<const records::FieldSpec*> columns, std::vector<std::byte> cleared);

  // The next line: where it starts, and its record in `record` when nothing
  // is wrong with it, else in `errors` what is (in words that name the line,
  // and the column where one is at fault). False once the CSV is over, with
  // `errors` saying why when it could not be read to its end.
  bool Next(std::size_t& line, std::span<std::byte> record, std::vector<std::string>& errors);

  static constexpr std::size_t kLinesPerBlock = 256;

 private:
  struct Block {
    std::vector<std::byte> records;
    std::size_t lines[kLinesPerBlock] = {};
    std::vector<std::string> errors[kLinesPerBlock + 1];  // one more: for the end
  };
  using Blocks = records::BlocksAhead<Block>;
  Blocks::Filled Fill(Block& block);
  bool ReadLine(Block& block, std::size_t at);

  CsvReader& reader_;
  const std::vector<const records::FieldSpec*> columns_;
  const std::vector<std::byte> cleared_;
  CsvRecord record_;  // the reading thread's
  Blocks blocks_;     // last: its thread starts once everything above is made
};

}  // namespace ampgen::cli
