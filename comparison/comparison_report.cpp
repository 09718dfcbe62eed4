/*
 * Interprets the rows of a comparison: their amounts, their class, which fields changed, and their
 * texts as UTF-8 for display. ComparisonReportBuilder gathers the totals per year, month and
 * company as rows are passed to Add, and Finish then hands over the report. Both Classify and Add
 * decide through ClassOf, so a row gets the same class either way. Amounts and rates are compared
 * as integers, which keeps the comparisons exact.
 */
#include "comparison/comparison_report.h"

#include <cstring>

#include "records/layouts/latin1.h"

namespace ampgen::comparison {
namespace {

std::int64_t Whole(const records::Packed<5, 0>& field) { return *records::packed::DecodeUnscaled(field.bytes); }
// The rate without its decimal point: with three decimals, 0.16 becomes 160.
std::int64_t Unscaled(const records::Packed<4, 3>& field) { return *records::packed::DecodeUnscaled(field.bytes); }

template <std::size_t N>
std::string Utf8(const records::Text<N>& text) {
  return records::Latin1ToUtf8(text.trimmed());
}

}  // namespace

Amounts AmountsOf(const records::AMP& row) {
  return {Whole(row.IBC), Whole(row.IBC_N), Whole(row.COTIZ_OBL), Whole(row.COTIZ_OBL_N)};
}

// Each difference is current minus previous, so a fall is negative: 1000 before and 900 now give
// -100.
std::array<std::int64_t, kAmountColumns.size()> AmountValues(const Amounts& a) {
  return {a.ibc, a.ibc_n, a.ibc_n - a.ibc, a.cotiz, a.cotiz_n, a.cotiz_n - a.cotiz};
}

std::string Period(const std::string& ano, const std::string& mes) { return ano + "-" + mes; }

DaysAndRate DaysAndRateOf(const records::AMP& row) {
  return {static_cast<std::int32_t>(row.DIAS_COT), static_cast<std::int32_t>(row.DIAS_COT_N), Unscaled(row.TARIFA),
          Unscaled(row.TARIFA_N)};
}

// Days and rate count only when the previous value is not zero: 30 days becoming 0 sets
// kChangedDias, 0 becoming 30 does not. ClassOf ignores both when it tells changed from same, so a
// row of class kSame can still have bits set here.
unsigned ChangedFields(const records::AMP& row) {
  const Amounts a = AmountsOf(row);
  const DaysAndRate d = DaysAndRateOf(row);
  unsigned fields = 0;
  if (a.ibc != a.ibc_n) fields |= kChangedIbc;
  if (a.cotiz != a.cotiz_n) fields |= kChangedCotiz;
  if (d.dias != 0 && d.dias != d.dias_n) fields |= kChangedDias;
  if (d.tarifa != 0 && d.tarifa != d.tarifa_n) fields |= kChangedTarifa;
  return fields;
}

// Expects a single bit; a combination or 0 gives an empty string.
const char* ChangedFieldName(unsigned field) {
  switch (field) {
    case kChangedIbc:
      return "IBC";
    case kChangedCotiz:
      return "cotización";
    case kChangedDias:
      return "días";
    case kChangedTarifa:
      return "tarifa";
    default:
      return "";
  }
}

std::string ChangedFieldNames(unsigned fields) {
  std::string names;
  // Doubles the bit from kChangedIbc up to kChangedTarifa, so the flags must be consecutive single
  // bits with those two at the ends. Names come out in that order, and no bits give an empty
  // string.
  for (unsigned bit = kChangedIbc; bit <= kChangedTarifa; bit <<= 1)
    if ((fields & bit) != 0) names += (names.empty() ? "" : ", ") + std::string(ChangedFieldName(bit));
  return names;
}

DifferingRow Describe(const records::AMP& row, RowClass row_class) {
  return {Utf8(row.ANO),         Utf8(row.MES),        Utf8(row.EMP_SS), Utf8(row.SUCURSAL), Utf8(row.SERVICIO),
          Utf8(row.DOCTO_IDENT), Utf8(row.APELL_NOMB), row_class,        AmountsOf(row)};
}

Amounts& Amounts::operator+=(const Amounts& other) {
  ibc += other.ibc;
  ibc_n += other.ibc_n;
  cotiz += other.cotiz;
  cotiz_n += other.cotiz_n;
  return *this;
}

namespace {

// The kind of a row whose amounts are already known.
RowClass ClassOf(const records::AMP& row, const Amounts& a) {
  // A run fills all four columns of its set, so a set of zeros means the
  // row never met that format.
  const bool previous =
      a.ibc != 0 || Unscaled(row.TARIFA) != 0 || a.cotiz != 0 || static_cast<std::int32_t>(row.DIAS_COT) != 0;
  const bool current =
      a.ibc_n != 0 || Unscaled(row.TARIFA_N) != 0 || a.cotiz_n != 0 || static_cast<std::int32_t>(row.DIAS_COT_N) != 0;
  if (previous && !current) return RowClass::kOnlyPrevious;
  if (current && !previous) return RowClass::kOnlyCurrent;
  // Reached when both sets have a value or neither does; a row of zeros throughout ends as kSame.
  if (a.ibc != a.ibc_n || a.cotiz != a.cotiz_n) return RowClass::kChanged;
  return RowClass::kSame;
}

// Compares the stored bytes, padding included, which spares converting the text for every row.
template <std::size_t N>
bool SameBytes(const records::Text<N>& a, const records::Text<N>& b) {
  return std::memcmp(a.bytes, b.bytes, N) == 0;
}

}  // namespace

RowClass Classify(const records::AMP& row) { return ClassOf(row, AmountsOf(row)); }

const char* ClassName(RowClass c) {
  switch (c) {
    case RowClass::kSame:
      return "same";
    case RowClass::kOnlyPrevious:
      return "only previous";
    case RowClass::kOnlyCurrent:
      return "only current";
    case RowClass::kChanged:
      return "changed";
  }
  return "";
}

// Remembers the group of the previous row, so a run of rows with the same key skips building three
// strings and searching the map. Rows in another order give the same totals, only with more
// searches.
PeriodCompanyTotals& ComparisonReportBuilder::TotalsOf(const records::AMP& row) {
  if (last_totals_ != nullptr && SameBytes(row.ANO, last_.ANO) && SameBytes(row.MES, last_.MES) &&
      SameBytes(row.EMP_SS, last_.EMP_SS))
    return *last_totals_;
  last_.ANO = row.ANO;
  last_.MES = row.MES;
  last_.EMP_SS = row.EMP_SS;
  auto& t = totals_[{Utf8(row.ANO), Utf8(row.MES), Utf8(row.EMP_SS)}];
  // A count of zero marks an entry just created; Add raises it right after this call, so the names
  // are filled in once per group.
  if (t.rows == 0) {
    t.ano = Utf8(row.ANO);
    t.mes = Utf8(row.MES);
    t.emp_ss = Utf8(row.EMP_SS);
  }
  last_totals_ = &t;  // a map's entries stay where they are
  return t;
}

RowClass ComparisonReportBuilder::Add(const records::AMP& row) {
  ++report_.rows;
  const Amounts amounts = AmountsOf(row);
  auto& t = TotalsOf(row);
  ++t.rows;
  t.amounts += amounts;
  const RowClass c = ClassOf(row, amounts);
  // The enumerator's value is the index, so rows_per_class depends on the order of RowClass.
  ++report_.rows_per_class[static_cast<std::size_t>(c)];
  return c;
}

ComparisonReport ComparisonReportBuilder::Finish() {
  for (auto& [key, totals] : totals_) report_.totals.push_back(std::move(totals));
  totals_.clear();
  // Clearing the map destroyed the entry this pointed to.
  last_totals_ = nullptr;
  return std::move(report_);
}

}  // namespace ampgen::comparison
