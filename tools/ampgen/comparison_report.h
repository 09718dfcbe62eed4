// What a user looks for in a comparison file: per period and company the
// totals of the previous and current base income and contribution, and the
// rows whose previous and current values differ.
//
// The two formats carry the base income (IBC) and the contribution
// (COTIZ_OBL) both; the previous format has no rate or days, so those are
// not compared.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "records/amp_record.h"

namespace ampgen::cli {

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
};

struct PeriodCompanyTotals {
  std::string ano, mes, emp_ss;  // UTF-8, without trailing blanks
  std::int64_t rows = 0;
  Amounts amounts;
};

struct DifferingRow {
  std::string ano, mes, emp_ss, sucursal, servicio, docto_ident, apell_nomb;  // UTF-8, without trailing blanks
  RowClass row_class;
  Amounts amounts;
};

struct ComparisonReport {
  std::int64_t rows = 0;
  std::vector<PeriodCompanyTotals> totals;  // in period and company order
  std::vector<DifferingRow> differing;      // in key order
};

// Takes the rows in the comparison file's key order.
class ComparisonReportBuilder {
 public:
  void Add(const records::AMP& row);
  ComparisonReport Finish();

 private:
  ComparisonReport report_;
  std::map<std::tuple<std::string, std::string, std::string>, PeriodCompanyTotals> totals_;
};

}  // namespace ampgen::cli
