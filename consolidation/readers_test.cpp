/*
 * Runs small batches through Procedure and checks what they leave behind: the rows, the period
 * globals, the progress shown and the file marks. Batch tests write their record files first, then
 * List them, then call RunCurrent or RunPrevious, since the run works through the listed files.
 * Records are often written out of order or given values that would betray a wrong reading order.
 * Two tests call the field helpers directly, without a batch.
 */
#include <gtest/gtest.h>

#include "consolidation/batch_test_fixture.h"
#include "consolidation/previous_format_fields.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;

TEST_P(BatchOnBothPlacesTest, CurrentFormatIsReadInKeyOrderEachRowInItsOwnPeriod) {
  // Written as May, March, December, so rows that came back in written order would fail the checks
  // below.
  WriteRecords<records::AMN>(
      File("amn01002.dat"),
      {CurrentRecord("3", 300, "200405"), CurrentRecord("1", 100, "200403"), CurrentRecord("2", 200, "200312")});
  List("amn01002.dat");
  RunCurrent();
  const auto rows = Rows();
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("200312", std::string(rows[0].ANO.view()) + std::string(rows[0].MES.view()));
  EXPECT_EQ(200, Real5(rows[0].IBC_N));
  EXPECT_EQ(100, Real5(rows[1].IBC_N));
  EXPECT_EQ(300, Real5(rows[2].IBC_N));
  // The last record in key order leaves its period; the progress climbs per record.
  EXPECT_STREQ("2004", GLO_ANO);
  EXPECT_STREQ("05", GLO_MES);
  // Percentages are cut, not rounded: two records of three give 66.
  EXPECT_EQ((std::vector<int>{33, 66, 100, 0}), tk.progress_shown);  // 0: the redisplay after the run
  EXPECT_EQ(0, GLO_TREG);
}

TEST_P(BatchOnBothPlacesTest, PreviousFormatTakesOnlyCaseZero) {
  struct Case {
    const char* caso;
    bool taken;
  };
  // Position matters in the two characters: a zero followed by a blank is taken, a blank followed
  // by a zero is not.
  const Case cases[] = {{"00", true}, {"0 ", true}, {" 0", false}, {"01", false}, {"1 ", false}, {"  ", false}};
  std::vector<records::AMV> file;
  // The index becomes the document number, so the list of documents found names the cases that
  // were taken.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    file.push_back(PreviousRecord(std::to_string(i), 1000.0 + static_cast<double>(i), cases[i].caso));
  WriteRecords<records::AMV>(File("amv01002.dat"), file);
  List("amv01002.dat");
  RunPrevious();
  std::vector<std::string> taken;
  for (const auto& row : Rows()) taken.push_back(std::string(row.DOCTO_IDENT.trimmed()));
  EXPECT_EQ((std::vector<std::string>{"0", "1"}), taken);
  // All six records are counted, including the four passed over.
  EXPECT_EQ(6, procedure.LOC_CONTADOR);
  EXPECT_EQ(100, tk.progress_shown.rbegin()[1]);  // the last record's, before the redisplay after the run
}

TEST_P(BatchOnBothPlacesTest, AFileWhoseCasesAreAllPassedOverWritesNothingAndKeepsThePeriod) {
  WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("1", 1, "01"), PreviousRecord("2", 2, "1 ")});
  List("amv01002.dat");
  RunPrevious();
  EXPECT_TRUE(Rows().empty());
  EXPECT_STREQ("1999", GLO_ANO);
  EXPECT_STREQ("07", GLO_MES);
  // Records passed over still move the progress: one of two is 50.
  EXPECT_EQ((std::vector<int>{50, 100, 0}), tk.progress_shown);
  // The mark is cleared although no row was written: a file with nothing to take still counts as
  // done.
  EXPECT_EQ(0, MarkOf(1));
}

TEST_P(BatchOnBothPlacesTest, CompanyAndBranchComeFromTheFilesName) {
  WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("1", 1)});
  // Two characters after "amv" give the company and the next three the branch, so "amvAB9.dat"
  // yields "AB" and "9.d". Both files hold the same document, yet two rows result.
  WriteRecords<records::AMV>(File("amvAB9.dat"), {PreviousRecord("1", 1)});
  List("amv01002.dat");
  List("amvAB9.dat");
  RunPrevious();
  const auto rows = Rows();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("01", rows[0].EMP_SS.view());
  EXPECT_EQ("002         ", rows[0].SUCURSAL.view());
  EXPECT_EQ("AB", rows[1].EMP_SS.view());
  EXPECT_EQ("9.d         ", rows[1].SUCURSAL.view());  // whatever stands there
}

TEST_P(BatchOnBothPlacesTest, PreviousFormatComposesTheNameAndFillsThePreviousSet) {
  auto record = PreviousRecord("79", 850000);
  record.APELLIDO = std::string(25, 'S');
  record.NOMBRE = "NOMBRELARGODEVEINTICINCOX";
  WriteRecords<records::AMV>(File("amv01002.dat"), {record});
  List("amv01002.dat");
  RunPrevious();
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  // The row keeps 30 characters: 25 of the surname, the blank and four of the name.
  EXPECT_EQ(std::string(25, 'S') + " NOMB", rows[0].APELL_NOMB.view());
  EXPECT_EQ("C", rows[0].TIPO_ID.view());
  EXPECT_EQ(850000, Real5(rows[0].IBC));
  EXPECT_EQ(140000, Real5(rows[0].COTIZ_OBL));
  EXPECT_EQ(0, Real4(rows[0].TARIFA));
  EXPECT_EQ(0, rows[0].DIAS_COT);
  EXPECT_EQ(0, Real5(rows[0].SAL_BAS));
  // The work record keeps 32 characters of the 51: the surname, a blank, six of the name.
  EXPECT_EQ(std::string(25, 'S') + " NOMBRE", procedure.wrk.APELL_NOMB.view());
}

TEST(PreviousFormatFields, MonthAsTwoDigits) {
  // A lone digit gets its zero whichever side the blank is on; a blank field, a letter, a sign, a
  // point or three characters give "00".
  const std::pair<const char*, const char*> cases[] = {
      {"03", "03"}, {"3 ", "03"}, {" 3", "03"}, {"12", "12"},  {"  ", "00"},
      {"A3", "00"}, {"-3", "00"}, {"3.", "00"}, {"1 2", "00"},
  };
  for (const auto& [field, month] : cases) EXPECT_EQ(month, MonthTwoDigits(field)) << '"' << field << '"';
}

TEST(PreviousFormatFields, ComposedName) {
  // Trailing blanks go, leading ones stay, and the joining blank is added even when one part is
  // empty. So "  PEREZ" and " JUAN" end up with two blanks between them.
  EXPECT_EQ("PEREZ JUAN", ComposedName("PEREZ     ", "JUAN      "));
  EXPECT_EQ(" JUAN", ComposedName("          ", "JUAN      "));
  EXPECT_EQ("PEREZ ", ComposedName("PEREZ     ", "          "));
  EXPECT_EQ("  PEREZ  JUAN", ComposedName("  PEREZ   ", " JUAN     "));
}

TEST_P(BatchOnBothPlacesTest, TheLastRecordTakenInServiceAndSurnameOrderLeavesItsPeriod) {
  auto late = PreviousRecord("1", 1, "00", "12");
  late.SERVICIO = "10";
  late.APELLIDO = "ZAPATA";
  auto early = PreviousRecord("2", 2, "0", " 3");
  early.SERVICIO = "20";  // read last, though its month is the earlier
  early.APELLIDO = "ABAD";
  // Sorts after both others but is passed over; if it touched the period, the month would be 11.
  auto skipped = PreviousRecord("3", 3, "01", "11");
  skipped.SERVICIO = "30";
  WriteRecords<records::AMV>(File("amv01002.dat"), {late, early, skipped});
  List("amv01002.dat");
  RunPrevious();
  EXPECT_STREQ("2004", GLO_ANO);
  // Month 12 here would mean that surname outranked service, as ZAPATA follows ABAD.
  EXPECT_STREQ("03", GLO_MES);
}

TEST_P(BatchOnBothPlacesTest, TwoPreviousRecordsOfOneKeyLeaveTheLaterOnesValues) {
  auto first = PreviousRecord("79", 100, "00");
  first.APELLIDO = "GARCIA";
  auto second = PreviousRecord("79", 200, "0");
  second.APELLIDO = "GARCIB";  // later in service and surname order
  // Written in reverse, so that 200 can only win through the reading order, not the order in the
  // file.
  WriteRecords<records::AMV>(File("amv01002.dat"), {second, first});
  List("amv01002.dat");
  RunPrevious();
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(200, Real5(rows[0].IBC));
}

}  // namespace
}  // namespace ampgen
