// The tables of the differences window: the summary, by period and company
// or by another level, and one list per kind of row ("Solo anterior",
// "Solo actual", "Cambios"), all under the window's filters. A thread of
// their own reads the comparison file: once to count and index it, then
// once for every batch of orders, searches and filters asked for together,
// which one pass answers; the window's thread reads only the rows in
// sight, from a file open for it alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/toolkit.h"
#include "window/comparison_index.h"

namespace ampgen {

// The window's filters, by their index in its definition.
enum DifferencesFilter {
  kFilterPeriod,
  kFilterCompany,
  kFilterBranch,
  kFilterService,
  kFilterAtLeast,
  kFilterChanged,
  kFilterGroupBy,
  kDifferencesFilters
};
// The choices of "Cambió" and of "Agrupar por", after their first.
const std::vector<std::string>& ChangedFieldChoices();
const std::vector<std::string>& GroupByChoices();

// A cell of a row of the comparison file as the list of its kind shows it
// (row_class picks the columns), for whoever reads the rows on its own.
toolkit::ListSource::Cell RowCell(const records::AMP& row, comparison::RowClass row_class, int column);
// What a list's search and filters keep, in words: "periodo 2024-02,
// empresa 01, búsqueda «ana»"; empty when they keep everything.
std::string KeptBy(const RowFilter& filter, const std::string& search);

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

  // Keeps a reading for the next pass, which Flush starts: the readings
  // asked for between two flushes share one pass of the file.
  void Ask(std::unique_ptr<Reading> reading);
  void Flush();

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
  std::vector<std::unique_ptr<Reading>> asked_;               // not yet flushed
  std::deque<std::vector<std::unique_ptr<Reading>>> passes_;  // flushed, each one pass
  std::string failure_;
  std::thread thread_;
};

// Which work of a table is the latest, and what the thread found for it.
template <class Result>
struct LatestWork {
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<int>> percent = std::make_shared<std::atomic<int>>(0);
  struct Found {
    std::mutex mutex;
    std::uint64_t generation = 0;
    Result result{};
    std::string failure;
  };
  std::shared_ptr<Found> found = std::make_shared<Found>();
  std::uint64_t taken = 0;
  // A new piece of work, which lets the older go.
  std::uint64_t Next() { return generation->fetch_add(1) + 1; }
  bool UnderWay() const { return taken != generation->load(); }
  // What the thread found for the latest work, once it is there.
  bool Take(Result& result, std::string& failure);
};

// The rows of one kind, in the order, under the search and the filters asked for.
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
  std::vector<std::string> FilterValues(int filter) const override;
  void Filter(const std::vector<std::string>& values) override;
  bool Poll() override;
  std::string Busy(int& percent) const override;

  // What the list shows now, for its export: the rows' positions in order,
  // their kind, and what keeps them.
  std::vector<std::uint32_t> ShownPositions() const {
    return shown_ == nullptr ? std::vector<std::uint32_t>{} : *shown_;
  }
  comparison::RowClass row_class() const { return class_; }
  const std::string& name() const { return name_; }
  std::string Kept() const override { return KeptBy(query_.filter, query_.search); }

 private:
  void Submit();
  const std::vector<std::uint32_t>& Base() const;

  DifferencesReader& reader_;
  RowPages& pages_;
  comparison::RowClass class_;
  std::string name_;
  RowQuery query_;
  std::string busy_;  // what the work under way does
  bool indexed_ = false;
  const std::vector<std::uint32_t>* shown_ = nullptr;  // the index's, or own_
  bool answered_ = false;                              // by the index, since the last Poll
  std::vector<std::uint32_t> own_;
  LatestWork<std::vector<std::uint32_t>> work_;
  std::string failure_;
  // The last row described, asked for once per column.
  std::uint32_t described_at_ = UINT32_MAX;
  comparison::DifferingRow described_{};
};

// The totals by period and company, or by another level, of the rows the
// filters keep, and their total line.
class SummaryTable final : public toolkit::TableSource {
 public:
  explicit SummaryTable(DifferencesReader& reader);
  ~SummaryTable() override;

  std::string Title() const override { return "Resumen"; }
  const std::vector<toolkit::TableColumn>& Columns() const override { return columns_; }
  int RowCount() const override { return static_cast<int>(order_.size()); }
  toolkit::ListSource::Cell CellAt(int row, int column) override;
  void Order(int column, bool descending) override;
  bool Searchable() const override { return false; }
  void Search(std::string_view) override {}
  std::vector<std::string> FilterValues(int filter) const override;
  void Filter(const std::vector<std::string>& values) override;
  bool Emphasized(int row) const override;
  bool Poll() override;
  std::string Busy(int& percent) const override;

  // What the summary shows now, for its export: every cell of every line
  // in order, and what keeps the rows it adds up.
  std::vector<std::vector<toolkit::ListSource::Cell>> ShownCells() const;
  std::string Kept() const override { return KeptBy(filter_, {}); }

 private:
  toolkit::ListSource::Cell Cell(std::size_t line, int column) const;
  void Submit();
  void Take(std::vector<GroupTotals> lines);
  std::size_t Keys() const { return level_ == GroupLevel::kPeriodCompany ? 2 : 1; }

  DifferencesReader& reader_;
  bool indexed_ = false;
  GroupLevel level_ = GroupLevel::kPeriodCompany;
  RowFilter filter_;
  std::vector<toolkit::TableColumn> columns_;
  std::vector<GroupTotals> lines_;  // the totals, then the total line
  std::vector<std::size_t> order_;
  int column_ = -1;
  bool descending_ = false;
  LatestWork<std::vector<GroupTotals>> work_;
  std::string failure_;
  bool answered_ = false;  // by the index, since the last Poll
};

}  // namespace ampgen
