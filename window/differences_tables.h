// The tables of the differences window: the summary per period and company,
// and one list per kind of row ("Solo anterior", "Solo actual", "Cambios").
// A thread of their own reads the comparison file: once to count and index
// it, then once per order or search asked for; the window's thread reads
// only the rows in sight, from a file open for it alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/toolkit.h"
#include "window/comparison_index.h"

namespace ampgen {

// The thread that reads the comparison file for the tables.
class DifferencesReader {
 public:
  // Starts reading `file`, of `expected` rows, at once.
  DifferencesReader(std::string file, std::int64_t expected);
  ~DifferencesReader();  // stops what is under way and waits for the thread
  DifferencesReader(const DifferencesReader&) = delete;
  DifferencesReader& operator=(const DifferencesReader&) = delete;

  // Once the first reading is over: the index, or the failure that ended it.
  bool indexed() const { return indexed_.load(); }
  const ComparisonIndex& index() const { return index_; }  // only once indexed
  std::string failure() const;
  int percent() const { return percent_.load(); }
  std::int64_t expected() const { return expected_; }

  // Runs `job` on the thread, after the first reading and the jobs before it.
  void Post(std::function<void(comparison::ComparisonRows&)> job);

 private:
  void Run();

  std::string file_;
  std::int64_t expected_;
  ComparisonIndex index_;
  std::atomic<bool> indexed_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> percent_{0};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(comparison::ComparisonRows&)>> jobs_;
  std::string failure_;
  std::thread thread_;
};

// The rows of one kind, in the order and under the search asked for.
class KindTable final : public toolkit::TableSource {
 public:
  KindTable(DifferencesReader& reader, RowPages& pages, comparison::RowClass row_class, std::string name);
  ~KindTable() override;

  std::string Title() const override;
  const std::vector<toolkit::TableColumn>& Columns() const override;
  int RowCount() const override;
  toolkit::ListSource::Cell CellAt(int row, int column) override;
  void Order(int column, bool descending) override;
  void Search(std::string_view text) override;
  bool Poll() override;
  std::string Busy(int& percent) const override;

 private:
  void Submit();
  const std::vector<std::uint32_t>& Base() const;

  DifferencesReader& reader_;
  RowPages& pages_;
  comparison::RowClass class_;
  std::string name_;
  RowQuery query_;
  bool indexed_ = false;
  const std::vector<std::uint32_t>* shown_ = nullptr;  // the index's, or own_
  std::vector<std::uint32_t> own_;
  // The query under way, and what the thread found for it.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::uint64_t taken_ = 0;
  std::shared_ptr<std::atomic<int>> percent_;
  struct Found {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::vector<std::uint32_t> positions;
    std::string failure;
  };
  std::shared_ptr<Found> found_;
  std::string failure_;
  // The last row described, asked for once per column.
  std::uint32_t described_at_ = UINT32_MAX;
  comparison::DifferingRow described_{};
};

// The totals per period and company, and their total line.
class SummaryTable final : public toolkit::TableSource {
 public:
  explicit SummaryTable(DifferencesReader& reader) : reader_(reader) {}

  std::string Title() const override { return "Resumen"; }
  const std::vector<toolkit::TableColumn>& Columns() const override;
  int RowCount() const override { return static_cast<int>(order_.size()); }
  toolkit::ListSource::Cell CellAt(int row, int column) override;
  void Order(int column, bool descending) override;
  bool Searchable() const override { return false; }
  void Search(std::string_view) override {}
  bool Poll() override;
  std::string Busy(int& percent) const override;

 private:
  toolkit::ListSource::Cell Cell(std::size_t line, int column) const;

  DifferencesReader& reader_;
  bool indexed_ = false;
  std::vector<comparison::PeriodCompanyTotals> lines_;  // the totals, then the total line
  std::vector<std::size_t> order_;
};

}  // namespace ampgen
