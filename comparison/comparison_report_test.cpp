/*
 * Checks how single rows are classified and how a run of rows adds up to a report. The rows are
 * built in memory from a few amounts, so no comparison file is opened. One test passes each row to
 * Classify alone; the other feeds four rows to a ComparisonReportBuilder in period and company
 * order, reads the report after Finish, and then describes some of the same rows.
 */
#include "comparison/comparison_report.h"

#include <gtest/gtest.h>

#include "tests/support/record_files.h"

namespace ampgen::comparison {
namespace {

// What a case leaves out stays 0, which is how a set without values is made. Designated
// initializers must follow this declaration order, previous before current.
struct Values {
  double ibc = 0, tarifa = 0, cotiz = 0;
  int dias = 0;
  double ibc_n = 0, tarifa_n = 0, cotiz_n = 0;
  int dias_n = 0;
};

records::AMP Row(const char* mes, const char* emp_ss, const char* docto, Values v) {
  auto amp = testsupport::Cleared<records::AMP>();
  amp.ANO = "2024";
  amp.MES = mes;
  amp.EMP_SS = emp_ss;
  amp.SUCURSAL = "002";
  amp.SERVICIO = "01";
  amp.DOCTO_IDENT = docto;
  // 0xD1 is Ñ in Latin-1. The literal is split because a hex escape takes in every hex digit after
  // it, and the A would be read as one.
  amp.APELL_NOMB =
      "PE\xD1"
      "A";
  testsupport::SetPacked(amp.IBC, v.ibc);
  testsupport::SetPacked(amp.TARIFA, v.tarifa);
  testsupport::SetPacked(amp.COTIZ_OBL, v.cotiz);
  amp.DIAS_COT = v.dias;
  testsupport::SetPacked(amp.IBC_N, v.ibc_n);
  testsupport::SetPacked(amp.TARIFA_N, v.tarifa_n);
  testsupport::SetPacked(amp.COTIZ_OBL_N, v.cotiz_n);
  amp.DIAS_COT_N = v.dias_n;
  return amp;
}

TEST(Classify, TellsWhichFormatsARowMetAndWhetherTheyAgree) {
  struct Case {
    const char* name;
    Values values;
    RowClass expected;
  };
  // A rate or days alone is enough for a set to count as present. The negative case has equal
  // magnitudes, so it fails if the sign is lost.
  const Case cases[] = {
      {"nothing in either set", {}, RowClass::kSame},
      {"previous values only", {.ibc = 1300000, .cotiz = 208000}, RowClass::kOnlyPrevious},
      {"a previous rate alone", {.tarifa = 0.522}, RowClass::kOnlyPrevious},
      {"current values only",
       {.ibc_n = 1300000, .tarifa_n = 16, .cotiz_n = 208000, .dias_n = 30},
       RowClass::kOnlyCurrent},
      {"current days alone", {.dias_n = 30}, RowClass::kOnlyCurrent},
      // The previous format writes no rate and no days: only IBC and the
      // contribution are compared.
      {"equal base income and contribution",
       {.ibc = 1300000, .cotiz = 208000, .ibc_n = 1300000, .tarifa_n = 16, .cotiz_n = 208000, .dias_n = 30},
       RowClass::kSame},
      {"another base income",
       {.ibc = 1300000, .cotiz = 208000, .ibc_n = 1385000, .cotiz_n = 208000},
       RowClass::kChanged},
      {"another contribution",
       {.ibc = 1300000, .cotiz = 208000, .ibc_n = 1300000, .cotiz_n = 221600},
       RowClass::kChanged},
      {"a negative correction", {.ibc = -5000, .ibc_n = 5000}, RowClass::kChanged},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Classify(Row("03", "01", "1", c.values))) << c.name;
}

TEST(ComparisonReportBuilder, TotalsPerPeriodAndCompanyAndCountsTheRowsOfEachKind) {
  // One row of each class, in the order of RowClass. The first two share period and company, so
  // three totals come from four rows.
  const records::AMP rows[] = {
      Row("01", "01", "1", {.ibc = 100, .cotiz = 16, .ibc_n = 100, .cotiz_n = 16}),
      Row("01", "01", "2", {.ibc = 200, .cotiz = 32}),
      Row("01", "02", "3", {.ibc_n = 300, .cotiz_n = 48}),
      Row("02", "01", "1", {.ibc = 100, .cotiz = 16, .ibc_n = 150, .cotiz_n = 24}),
  };
  ComparisonReportBuilder builder;
  for (const auto& row : rows) builder.Add(row);
  const ComparisonReport report = builder.Finish();

  EXPECT_EQ(4, report.rows);
  // Stops the test here on a wrong size, before totals(i) indexes past the end.
  ASSERT_EQ(3u, report.totals.size());
  auto totals = [&](std::size_t i) {
    const auto& t = report.totals[i];
    return std::vector<std::string>{t.ano + "-" + t.mes,
                                    t.emp_ss,
                                    std::to_string(t.rows),
                                    std::to_string(t.amounts.ibc),
                                    std::to_string(t.amounts.ibc_n),
                                    std::to_string(t.amounts.cotiz),
                                    std::to_string(t.amounts.cotiz_n)};
  };
  // Two rows added: previous income 100 + 200 = 300, current 100 + 0 = 100; contribution 16 + 32 =
  // 48 against 16.
  EXPECT_EQ((std::vector<std::string>{"2024-01", "01", "2", "300", "100", "48", "16"}), totals(0));
  EXPECT_EQ((std::vector<std::string>{"2024-01", "02", "1", "0", "300", "0", "48"}), totals(1));
  EXPECT_EQ((std::vector<std::string>{"2024-02", "01", "1", "100", "150", "16", "24"}), totals(2));
  EXPECT_EQ((std::array<std::int64_t, 4>{1, 1, 1, 1}), report.rows_per_class);

  const DifferingRow only_previous = Describe(rows[1], Classify(rows[1]));
  EXPECT_EQ(RowClass::kOnlyPrevious, only_previous.row_class);
  EXPECT_EQ("2", only_previous.docto_ident);
  EXPECT_EQ("PEÑA", only_previous.apell_nomb);  // as UTF-8
  EXPECT_EQ("002", only_previous.sucursal);
  EXPECT_EQ(RowClass::kOnlyCurrent, Classify(rows[2]));
  const DifferingRow changed = Describe(rows[3], Classify(rows[3]));
  EXPECT_EQ(RowClass::kChanged, changed.row_class);
  EXPECT_EQ("02", changed.mes);
  // Amounts pairs each previous value with its current one, unlike Values, which lists the whole
  // previous set first.
  EXPECT_EQ((Amounts{100, 150, 16, 24}), changed.amounts);
}

}  // namespace
}  // namespace ampgen::comparison
