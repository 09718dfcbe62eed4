// The lines of a CSV file made into records by a thread of their own, a few
// blocks of lines ahead of the caller who stores them: while the store
// writes one record, the next lines are being parsed and their values put
// into their fields. Lines come out in their order, each with what is wrong
// with it, so the caller sees just what reading one line at a time shows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "records/layouts/record_layout.h"
#include "tools/ampgen/csv.h"

namespace ampgen::cli {

class RecordsFromCsv {
 public:
  // Reads on from `reader`, whose header is read, each line into a copy of
  // `cleared` through the fields of `columns`, one per column. The reader
  // is the thread's until this is destroyed.
  RecordsFromCsv(CsvReader& reader, std::vector<const records::FieldSpec*> columns, std::vector<std::byte> cleared);
  // Stops the thread and waits for it.
  ~RecordsFromCsv();
  RecordsFromCsv(const RecordsFromCsv&) = delete;
  RecordsFromCsv& operator=(const RecordsFromCsv&) = delete;

  // The next line: where it starts, and its record in `record` when nothing
  // is wrong with it, else in `errors` what is (in words that name the line,
  // and the column where one is at fault). False once the CSV is over, with
  // `errors` saying why when it could not be read to its end.
  bool Next(std::size_t& line, std::span<std::byte> record, std::vector<std::string>& errors);

  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kLinesPerBlock = 256;

 private:
  struct Block {
    std::vector<std::byte> records;
    std::size_t lines[kLinesPerBlock] = {};
    std::vector<std::string> errors[kLinesPerBlock + 1];  // one more: for the end
    std::size_t count = 0;  // lines read into it
    bool last = false;      // the CSV ended after them
  };
  void Read();
  bool ReadLine(Block& block);

  CsvReader& reader_;
  const std::vector<const records::FieldSpec*> columns_;
  const std::vector<std::byte> cleared_;
  CsvRecord record_;  // the reading thread's
  Block blocks_[kBlocks];
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks counted from the first, as in records::ReadAhead: those handed
  // over and those the caller is done with.
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::size_t position_ = 0;  // the caller's, in block taken_
  bool ready_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace ampgen::cli
