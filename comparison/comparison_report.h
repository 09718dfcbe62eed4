// What a user looks for in a comparison file: per period and company the
// totals of the previous and current base income and contribution, and the
// rows whose previous and current values differ.
//
// The two formats carry the base income (IBC) and the contribution
// (COTIZ_OBL) both; the previous format has no rate or days, so those are
// not compared.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "records/layouts/amp_record.h"

namespace ampgen::comparison {

enum class RowClass {
  kSame,          // both formats, equal values
  kOnlyPrevious,  // no current values: the current format did not have it
  kOnlyCurrent,   // no previous values
  kChanged,       // both formats, another base income or contribution
};
RowClass Classify(const records::AMP& row);
const char* ClassName(RowClass c);  // "only previous", "only current", "changed"

// The base income and contribution, previous and current.
struct Amounts {
  std::int64_t ibc = 0, ibc_n = 0, cotiz = 0, cotiz_n = 0;
  Amounts& operator+=(const Amounts& other);
  bool operator==(const Amounts&) const = default;
};
Amounts AmountsOf(const records::AMP& row);

// The six amounts every view of a comparison shows, in this order: the base
// income previous, current and their difference, then the contribution so.
// A difference is the current amount less the previous one, the two columns
// before it. Every view takes them from here: the window, the workbook and
// the report (whose table says them in the tool's language, in the same order).
struct AmountColumn {
  const char* title;     // the window's and the workbook's header
  const char* csv_name;  // the report's CSV header
  bool difference;
};
inline constexpr std::array<AmountColumn, 6> kAmountColumns{{
    {"IBC anterior", "IBC", false},
    {"IBC actual", "IBC_N", false},
    {"Diferencia IBC", "IBC_DIFF", true},
    {"Cotización anterior", "COTIZ_OBL", false},
    {"Cotización actual", "COTIZ_OBL_N", false},
    {"Diferencia cotización", "COTIZ_OBL_DIFF", true},
}};
// The values of the six, in the same order.
std::array<std::int64_t, kAmountColumns.size()> AmountValues(const Amounts& a);

struct PeriodCompanyTotals {
  std::string ano, mes, emp_ss;  // UTF-8, without trailing blanks
  std::int64_t rows = 0;
  Amounts amounts;
  bool operator==(const PeriodCompanyTotals&) const = default;
};

struct DifferingRow {
  std::string ano, mes, emp_ss, sucursal, servicio, docto_ident, apell_nomb;  // UTF-8, without trailing blanks
  RowClass row_class;
  Amounts amounts;
};

// The days contributed and the rate (in thousandths), previous and current.
struct DaysAndRate {
  std::int64_t dias = 0, dias_n = 0, tarifa = 0, tarifa_n = 0;
};
DaysAndRate DaysAndRateOf(const records::AMP& row);

// Which of a row's values differ between the previous and the current set,
// as bits. Days and rate count only where the previous set carries them:
// the previous format has neither, and leaves them at 0.
inline constexpr unsigned kChangedIbc = 1, kChangedCotiz = 2, kChangedDias = 4, kChangedTarifa = 8;
unsigned ChangedFields(const records::AMP& row);
// "IBC, cotización": the fields' names, in the order of their bits.
std::string ChangedFieldNames(unsigned fields);
// The name of one field's bit, as ChangedFieldNames writes it.
const char* ChangedFieldName(unsigned field);

// "2024-01": how the report names a period.
std::string Period(const std::string& ano, const std::string& mes);

// The row as the report shows it.
DifferingRow Describe(const records::AMP& row, RowClass row_class);

struct ComparisonReport {
  std::int64_t rows = 0;
  std::array<std::int64_t, 4> rows_per_class{};  // indexed by RowClass
  std::vector<PeriodCompanyTotals> totals;       // in period and company order
  std::int64_t RowsOf(RowClass c) const { return rows_per_class[static_cast<std::size_t>(c)]; }
  // Whether two readings of a file counted the same.
  bool operator==(const ComparisonReport&) const = default;
};

// Counts the rows, in the comparison file's key order. It keeps no row: a
// reader that lists them keeps them, or goes over the file again.
class ComparisonReportBuilder {
 public:
  // Counts the row in, and gives its kind.
  RowClass Add(const records::AMP& row);
  ComparisonReport Finish();

 private:
  PeriodCompanyTotals& TotalsOf(const records::AMP& row);

  ComparisonReport report_;
  std::map<std::tuple<std::string, std::string, std::string>, PeriodCompanyTotals> totals_;
  // The rows come in key order, period and company first: those of the last
  // row, and where their totals are.
  records::AMP last_{};
  PeriodCompanyTotals* last_totals_ = nullptr;
};

}  // namespace ampgen::comparison
