// What the differences window keeps of a comparison file of any size, so
// that it can show any page of it without holding its rows: where each
// block of rows begins (its key), and for each kind of row the positions,
// in key order, of the rows of that kind. One reading makes it, and with it
// the counts and totals the report gives.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "comparison/comparison_report.h"
#include "comparison/comparison_rows.h"
#include "records/layouts/amp_record.h"
#include "records/record_file.h"

namespace ampgen {

// The key fields of the comparison file lead its record: year to document,
// up to the field after the key's last.
inline constexpr std::size_t kKeyBytes = offsetof(records::AMP, TIPO_ID);
static_assert(kKeyBytes == offsetof(records::AMP, DOCTO_IDENT) + sizeof(records::AMP::DOCTO_IDENT) &&
              records::kAmpLlave[std::size(records::kAmpLlave) - 1] == "DOCTO_IDENT");
using RowKey = std::array<char, kKeyBytes>;
// Rows per block: a page of rows in any order costs at most this many reads
// per row shown.
inline constexpr std::uint32_t kBlockRows = 64;

// The fields a clerk filters by, in the order of their lists.
enum class FilterField { kPeriod, kCompany, kBranch, kService };
inline constexpr std::size_t kFilterFields = 4;

struct ComparisonIndex {
  std::vector<RowKey> block_keys;                      // of rows 0, 64, 128, ...
  std::array<std::vector<std::uint32_t>, 4> by_class;  // by RowClass; none for the rows that agree
  comparison::ComparisonReport report;
  // The values present of each filter field, sorted, in UTF-8 (periods as "2024-03").
  std::array<std::vector<std::string>, kFilterFields> values;
};

// What the window's filters keep: the rows of a period, a company, a
// branch and a service (each empty for any), whose base income or
// contribution differ by at least an amount either way, and whose changed
// fields include one of some (comparison::kChanged... bits; 0 for any).
struct RowFilter {
  std::array<std::string, kFilterFields> values;  // UTF-8
  std::int64_t at_least = 0;
  unsigned changed = 0;
  bool Any() const;
  bool operator==(const RowFilter&) const = default;
};

// Reads the whole file once. `percent` follows the reading of `expected`
// rows; `stop` ends it early (then nothing). The reason when it fails.
std::optional<std::string> BuildIndex(comparison::ComparisonRows& rows, std::int64_t expected,
                                      const std::atomic<bool>& stop, std::atomic<int>& percent, ComparisonIndex& index);

// The columns of a list of rows, in the report's order.
enum class RowColumn {
  kPeriod,
  kCompany,
  kBranch,
  kService,
  kDocument,
  kName,
  kIbc,
  kIbcN,
  kIbcDiff,
  kCotiz,
  kCotizN,
  kCotizDiff,
  // Those that only the changed rows show.
  kDias,
  kDiasN,
  kTarifa,
  kTarifaN,
  kChanged
};
inline constexpr int kRowColumns = 12;
inline constexpr int kChangedRowColumns = 17;

// The rows of one kind that a search text finds in their document or name
// (letters compared without case or accent), in the order of one column
// (then in key order), found by one reading of the file.
struct RowQuery {
  comparison::RowClass row_class;
  std::string search;  // UTF-8; empty: every row of the kind
  int column = -1;     // -1: key order
  bool descending = false;
  RowFilter filter{};
};

// One thing asked of a reading of the whole file; several are answered by
// one pass.
class Reading {
 public:
  virtual ~Reading() = default;
  // Whether a newer one has taken its place: it is then let go.
  virtual bool Superseded() const = 0;
  virtual void Row(const records::AMP& row, std::uint32_t position) = 0;
  virtual void Progress(int percent) = 0;
  // After the last row, or with the failure that ended the pass.
  virtual void Finish(const std::optional<std::string>& failure) = 0;
};
// Reads the file once for all of them, stopping early once every one is
// superseded. `expected` is the file's row count, for the progress.
void ReadOnce(comparison::ComparisonRows& rows, const std::vector<Reading*>& readings, std::int64_t expected);

// A query's positions found by a reading, handed to `done` at its end
// (with the failure, if any) unless it was superseded.
std::unique_ptr<Reading> QueryReading(
    const RowQuery& query, std::function<bool()> superseded, std::function<void(int)> progress,
    std::function<void(std::vector<std::uint32_t>, const std::optional<std::string>&)> done);

// How the summary groups its totals.
enum class GroupLevel { kPeriodCompany, kPeriod, kCompany, kBranch, kService };
struct GroupTotals {
  std::vector<std::string> keys;  // UTF-8: the period and company, or the one field
  std::int64_t rows = 0;
  comparison::Amounts amounts;
};
// The totals of the rows that the filter keeps (its changed fields aside),
// by the level's keys in their order.
std::unique_ptr<Reading> TotalsReading(
    GroupLevel level, const RowFilter& filter, std::function<bool()> superseded, std::function<void(int)> progress,
    std::function<void(std::vector<GroupTotals>, const std::optional<std::string>&)> done);
std::optional<std::string> RunQuery(comparison::ComparisonRows& rows, const RowQuery& query, std::int64_t expected,
                                    const std::function<bool()>& superseded, std::atomic<int>& percent,
                                    std::vector<std::uint32_t>& positions);

// Whether a query needs no reading: the kind's positions as they are, or
// reversed when only the period's order is asked (the key begins with it).
bool AnsweredByIndex(const RowQuery& query);

// The rows at given positions, read a block at a time from a file of its
// own that stays open, a few blocks kept.
class RowPages {
 public:
  // The reason when the file cannot be opened; its row count in `rows`.
  std::optional<std::string> Open(const std::string& file, std::int32_t& rows);
  void Use(const std::vector<RowKey>* block_keys) { block_keys_ = block_keys; }
  // The row at `position`; a cleared row, with failure() saying why, when
  // it cannot be read.
  const records::AMP& Row(std::uint32_t position);
  const std::string& failure() const { return failure_; }

 private:
  comparison::ComparisonFile file_;
  const std::vector<RowKey>* block_keys_ = nullptr;
  std::unordered_map<std::uint32_t, std::vector<records::AMP>> blocks_;
  records::AMP empty_{};
  std::string failure_;
};

}  // namespace ampgen
