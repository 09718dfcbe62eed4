#include "comparison/comparison_report.h"

#include "records/layouts/latin1.h"

namespace ampgen::comparison {
namespace {

std::int64_t Whole(const records::Packed<5, 0>& field) { return *records::packed::DecodeUnscaled(field.bytes); }
std::int64_t Unscaled(const records::Packed<4, 3>& field) { return *records::packed::DecodeUnscaled(field.bytes); }

template <std::size_t N>
std::string Utf8(const records::Text<N>& text) {
  return records::Latin1ToUtf8(text.trimmed());
}

}  // namespace

Amounts AmountsOf(const records::AMP& row) {
  return {Whole(row.IBC), Whole(row.IBC_N), Whole(row.COTIZ_OBL), Whole(row.COTIZ_OBL_N)};
}

std::string Period(const std::string& ano, const std::string& mes) { return ano + "-" + mes; }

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

RowClass Classify(const records::AMP& row) {
  // A run fills all four columns of its set, so a set of zeros means the
  // row never met that format.
  const bool previous = Whole(row.IBC) != 0 || Unscaled(row.TARIFA) != 0 || Whole(row.COTIZ_OBL) != 0 ||
                        static_cast<std::int32_t>(row.DIAS_COT) != 0;
  const bool current = Whole(row.IBC_N) != 0 || Unscaled(row.TARIFA_N) != 0 || Whole(row.COTIZ_OBL_N) != 0 ||
                       static_cast<std::int32_t>(row.DIAS_COT_N) != 0;
  if (previous && !current) return RowClass::kOnlyPrevious;
  if (current && !previous) return RowClass::kOnlyCurrent;
  if (Whole(row.IBC) != Whole(row.IBC_N) || Whole(row.COTIZ_OBL) != Whole(row.COTIZ_OBL_N)) return RowClass::kChanged;
  return RowClass::kSame;
}

const char* ClassName(RowClass c) {
  switch (c) {
    case RowClass::kSame: return "same";
    case RowClass::kOnlyPrevious: return "only previous";
    case RowClass::kOnlyCurrent: return "only current";
    case RowClass::kChanged: return "changed";
  }
  return "";
}

void ComparisonReportBuilder::Add(const records::AMP& row) {
  ++report_.rows;
  const Amounts amounts = AmountsOf(row);
  auto& t = totals_[{Utf8(row.ANO), Utf8(row.MES), Utf8(row.EMP_SS)}];
  if (t.rows++ == 0) {
    t.ano = Utf8(row.ANO);
    t.mes = Utf8(row.MES);
    t.emp_ss = Utf8(row.EMP_SS);
  }
  t.amounts += amounts;

  ++report_.rows_per_class[static_cast<std::size_t>(Classify(row))];
}

ComparisonReport ComparisonReportBuilder::Finish() {
  for (auto& [key, totals] : totals_) report_.totals.push_back(std::move(totals));
  totals_.clear();
  return std::move(report_);
}

}  // namespace ampgen::comparison
