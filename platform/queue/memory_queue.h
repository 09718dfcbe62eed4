// An in-memory queue of fixed-size rows with one row buffer: rows are added
// from the buffer, fetched into it by position and written back from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

template <class Row>
class MemoryQueue {
 public:
  Row& buffer() { return buffer_; }
  const Row& buffer() const { return buffer_; }

  // Deletes all rows.
  void Free() {
    rows_.clear();
    last_fetched_ = 0;
    ++version_;
  }
  int Records() const { return static_cast<int>(rows_.size()); }

  // Appends the buffer as a new last row.
  void Add() {
    rows_.push_back(buffer_);
    ++version_;
  }

  // Fetches row `position` (1 to Records()) into the buffer. On failure the
  // buffer is unchanged and the error text says why.
  bool Get(int position) {
    if (position < 1 || position > Records()) {
      error_ = "no hay fila " + std::to_string(position) + " en la lista (" + std::to_string(Records()) + " filas)";
      return false;
    }
    buffer_ = rows_[static_cast<std::size_t>(position - 1)];
    last_fetched_ = position;
    error_.clear();
    return true;
  }

  // Writes the buffer back into the row last fetched.
  bool Put() {
    if (last_fetched_ < 1 || last_fetched_ > Records()) {
      error_ = "no hay fila leída que reescribir";
      return false;
    }
    rows_[static_cast<std::size_t>(last_fetched_ - 1)] = buffer_;
    ++version_;
    return true;
  }

  const std::string& error() const { return error_; }

  // For a view of the rows that does not go through the buffer.
  const Row& at(int position) const { return rows_[static_cast<std::size_t>(position - 1)]; }
  Row& at(int position) {
    ++version_;
    return rows_[static_cast<std::size_t>(position - 1)];
  }
  // Changes whenever a row is added, written or deleted.
  std::uint64_t version() const { return version_; }

 private:
  std::vector<Row> rows_;
  Row buffer_{};
  int last_fetched_ = 0;
  std::uint64_t version_ = 0;
  std::string error_;
};

}  // namespace platform
