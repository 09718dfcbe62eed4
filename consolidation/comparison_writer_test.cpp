/*
 * Checks what batch runs leave in the comparison file: which value set a format fills, and what a
 * second record or a second run on the same key replaces. Most tests write input files, name them
 * with List, run the batch and read the result through Rows; an answer to the question about an
 * existing file must be queued before the run that asks it. The last test skips the readers, so it
 * opens the file, fills the work record and sets the period globals itself.
 */
#include <gtest/gtest.h>

#include "consolidation/batch_test_fixture.h"
#include "records/file_names.h"
#include "tests/support/run_command.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;
using WriterTest = BatchTest;

TEST_F(WriterTest, OneCurrentRecordFillsTheCurrentSetOfANewRow) {
  auto record = CurrentRecord("79456123", 999999999);
  // TARIFA is packed with three decimals, so 0.522 survives the trip through the record and the
  // row exactly.
  testsupport::SetPacked(record.TARIFA, 0.522);
  WriteRecords<records::AMN>(File("amn01002.dat"), {record});
  List("amn01002.dat");
  RunCurrent();

  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  const records::AMP& row = rows[0];
  EXPECT_EQ("2004", row.ANO.view());
  EXPECT_EQ("03", row.MES.view());
  EXPECT_EQ("01", row.EMP_SS.view());
  EXPECT_EQ("002         ", row.SUCURSAL.view());
  EXPECT_EQ("10", row.SERVICIO.view());
  EXPECT_EQ("79456123    ", row.DOCTO_IDENT.view());
  EXPECT_EQ("C", row.TIPO_ID.view());
  EXPECT_EQ("GARCIA LOPEZ ANA", row.APELL_NOMB.trimmed());
  EXPECT_EQ(1200000, Real5(row.SAL_BAS));
  EXPECT_EQ(999999999, Real5(row.IBC_N));
  EXPECT_EQ(0.522, Real4(row.TARIFA_N));
  EXPECT_EQ(150000, Real5(row.COTIZ_OBL_N));
  EXPECT_EQ(30, row.DIAS_COT_N);
  // The row is new and a current-format record brings nothing for the previous set, so these
  // columns stay as the cleared row has them.
  EXPECT_EQ(0, Real5(row.IBC));
  EXPECT_EQ(0, Real4(row.TARIFA));
  EXPECT_EQ(0, Real5(row.COTIZ_OBL));
  EXPECT_EQ(0, row.DIAS_COT);

  // A second reading by the sqlite3 program, independent of Rows: DOCTO_IDENT comes out without
  // the padding to twelve characters that the row's view shows.
  const auto shell = testsupport::RunCommand(
      {"sqlite3", "-readonly", File("AMP.dat"), "SELECT DOCTO_IDENT, IBC, IBC_N, TARIFA_N, DIAS_COT_N FROM AMP"});
  EXPECT_EQ("79456123|0|999999999|0.522|30\n", shell.out) << shell.err;
}

TEST_P(BatchOnBothPlacesTest, TwoRecordsOfOneKeyLeaveOneRowWithTheSecondsValues) {
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 100), CurrentRecord("1", 250)});
  List("amn01002.dat");
  RunCurrent();
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(250, Real5(rows[0].IBC_N));  // replaced, not added up
}

TEST_P(BatchOnBothPlacesTest, APreviousRunThenACurrentRunKeepingTheFileFillBothSets) {
  WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("79", 900000)});
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("79", 950000)});
  List("amv01002.dat");
  RunPrevious();
  // Empties the list, so that the second run takes the current-format file alone.
  procedure.queue.Free();
  List("amn01002.dat");
  // The negative answer keeps the existing file; without its rows the previous set checked below
  // would be gone.
  tk.AnswerMessages({toolkit::kButtonNegative});
  RunCurrent();

  ASSERT_EQ(1u, tk.messages.size());
  EXPECT_EQ("Generacion |Existe Archivos Generados  - Los Borra?", tk.messages[0]);
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(900000, Real5(rows[0].IBC));
  // The previous reader takes COTIZ_OBL from the record's VALOR field.
  EXPECT_EQ(140000, Real5(rows[0].COTIZ_OBL));
  EXPECT_EQ(950000, Real5(rows[0].IBC_N));
  EXPECT_EQ(1200000, Real5(rows[0].SAL_BAS));  // the format written last decides
  EXPECT_EQ("GARCIA LOPEZ ANA", rows[0].APELL_NOMB.trimmed());
}

TEST_P(BatchOnBothPlacesTest, ACurrentRunThenAPreviousRunTakesThePreviousIdentityButKeepsTheCurrentSet) {
  WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("79", 900000)});
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("79", 950000)});
  List("amn01002.dat");
  RunCurrent();
  procedure.queue.Free();
  List("amv01002.dat");
  tk.AnswerMessages({toolkit::kButtonNegative});
  RunPrevious();

  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  // The previous reader sets SAL_BAS to 0 and TIPO_ID to "C" itself, so the salary written by the
  // first run is lost while the _N columns are not touched.
  EXPECT_EQ(0, Real5(rows[0].SAL_BAS));
  EXPECT_EQ("C", rows[0].TIPO_ID.view());
  EXPECT_EQ("GARCIA ANA", rows[0].APELL_NOMB.trimmed());
  EXPECT_EQ(950000, Real5(rows[0].IBC_N));
  EXPECT_EQ(0.125, Real4(rows[0].TARIFA_N));
  EXPECT_EQ(30, rows[0].DIAS_COT_N);
  EXPECT_EQ(900000, Real5(rows[0].IBC));
  EXPECT_EQ(0, Real4(rows[0].TARIFA));
  EXPECT_EQ(0, rows[0].DIAS_COT);
}

// The writer on its own: the work record's wide strings are cut to the
// comparison file's key widths.
TEST_P(BatchOnBothPlacesTest, KeyColumnsAreCutToTheirWidths) {
  records::ComparisonFileName.Assign(File("AMP.dat"));
  ASSERT_TRUE(procedure.AMPFile().Open().ok());
  auto write = [&](const std::string& tail, double ibc) {
    procedure.wrk.Clear();
    procedure.wrk.EMP_SS = "01" + tail;
    procedure.wrk.SUCURSAL = "002         " + tail;
    procedure.wrk.SERVICIO = "10" + tail;
    procedure.wrk.DOCTO_IDENT = "123456789012" + tail;
    procedure.wrk.APELL_NOMB = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123" + tail;  // 30 + more
    procedure.wrk.IBC = ibc;
    records::ZAssign(GLO_ANO, "2004");
    records::ZAssign(GLO_MES, "03");
    procedure.WriteComparisonRow();
    ASSERT_TRUE(procedure.batch_write_status.ok()) << procedure.batch_write_status.reason();
  };
  // The two calls differ only beyond the key widths: "01XY" and "01ZW" both become "01", so the
  // second must find the first one's row. IBC lands in IBC_N, the current set.
  write("XY", 1);
  write("ZW", 2);
  procedure.AMPFile().Close();
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(2, Real5(rows[0].IBC_N));
  EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", rows[0].APELL_NOMB.view());
  // One row added by the first call and one updated by the second; two added would mean that the
  // uncut text had reached the key.
  EXPECT_EQ(1, procedure.file_counts.rows_added);
  EXPECT_EQ(1, procedure.file_counts.rows_updated);
}

}  // namespace
}  // namespace ampgen
