/*
 * Runs the batch over small record files and checks everything it leaves behind: the rows in
 * AMP.dat, the marks in the queue, the GLO_ globals, the counts, and the messages and progress
 * recorded by tk. A test writes its input files, lists them in the queue with a mark, supplies the
 * answers the run will ask for, and only then starts the run. Tests that run twice keep the same
 * procedure, so its counts add up and the queue has to be freed in between. The last two tests
 * turn on the closing summary and compare its text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "consolidation/batch_test_fixture.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;
using BatchRunTest = BatchTest;

// Bool() supplies false and true, so each TEST_P of this suite runs twice, with PlaceKind naming
// the two variants. Without this line those tests would have no parameters to run with.
INSTANTIATE_TEST_SUITE_P(Places, BatchOnBothPlacesTest, ::testing::Bool(), PlaceKind);

TEST_F(BatchRunTest, WithNothingMarkedTheComparisonFileIsStillNamedCreatedAndClosed) {
  // The file is listed but never written, so an attempt to open it would show up as a message
  // below.
  List("amn01002.dat", 0);
  RunCurrent();
  EXPECT_TRUE(std::filesystem::exists(File("AMP.dat")));
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(tk.messages.empty());  // an absent file is created without a question
  EXPECT_EQ(dir.file("AMP.dat"), records::ZView(GLO_OUPUT));
  // Still the value from before the run: GLO_INPUT changes only when a file is taken.
  EXPECT_STREQ("host input", GLO_INPUT);
  EXPECT_EQ(0, GLO_TREG);
  EXPECT_FALSE(procedure.AMPFile().store().is_open());

  RunCurrent();  // now it exists but holds no rows: still no question
  EXPECT_TRUE(tk.messages.empty());
}

TEST_P(BatchOnBothPlacesTest, TheAffirmativeAnswerEmptiesTheComparisonFileBeforeTheFirstFile) {
  // The two documents have different keys, so a plain merge would leave two rows. Finding NEW
  // alone shows that the emptying came after the first run and before the second run's file was
  // read.
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("OLD", 1)});
  WriteRecords<records::AMN>(File("amn01003.dat"), {CurrentRecord("NEW", 2)});
  List("amn01002.dat");
  RunCurrent();
  procedure.queue.Free();
  List("amn01003.dat");
  // The answer must be waiting before the run, because the question is asked inside it. The first
  // run needed none, as AMP.dat did not exist yet.
  tk.AnswerMessages({toolkit::kButtonAffirmative});
  RunCurrent();
  // rfind with position 0 is a starts-with test. The log covers both runs, so a count of 1 also
  // shows that the first one asked nothing.
  const auto asked =
      std::count_if(tk.log.begin(), tk.log.end(), [](const auto& l) { return l.rfind("Message(", 0) == 0; });
  EXPECT_EQ(1, asked);
  EXPECT_NE(tk.log.end(), std::find(tk.log.begin(), tk.log.end(),
                                    "Message(Generacion |Existe Archivos Generados  - Los Borra?|1|5)"));
  // Return keeps the rows; what is at stake is said under the question.
  ASSERT_EQ(1u, tk.message_options.size());
  EXPECT_TRUE(
      tk.message_options[0].informative.ends_with("/AMP.dat tiene 1 fila; se guardará una copia en AMP.dat.anterior"))
      << tk.message_options[0].informative;
  EXPECT_EQ(toolkit::kButtonNegative, tk.message_options[0].default_answer);
  const auto rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("NEW", rows[0].DOCTO_IDENT.trimmed());
}

TEST_P(BatchOnBothPlacesTest, TheNegativeAnswerKeepsTheRowsAndMergesIntoThem) {
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("A", 1), CurrentRecord("B", 2)});
  WriteRecords<records::AMN>(File("amn01003.dat"), {CurrentRecord("B", 20), CurrentRecord("C", 30)});
  List("amn01002.dat");
  RunCurrent();
  procedure.queue.Free();
  List("amn01003.dat");
  tk.AnswerMessages({toolkit::kButtonNegative});
  RunCurrent();
  std::vector<std::pair<std::string, double>> rows;
  for (const auto& r : Rows()) rows.emplace_back(r.DOCTO_IDENT.trimmed(), Real5(r.IBC_N));
  EXPECT_EQ((std::vector<std::pair<std::string, double>>{{"A", 1}, {"B", 20}, {"C", 30}}), rows);
  // The first run adds A and B. The second finds B and changes it from 2 to 20, which is the one
  // update, then adds C.
  EXPECT_EQ(1, procedure.counts.rows_updated);
  EXPECT_EQ(2 + 1, procedure.counts.rows_added);  // over both runs
}

TEST_P(BatchOnBothPlacesTest, MarkedRowsAreHandledInQueueOrderAndUnmarked) {
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1, "200401"), CurrentRecord("2", 2, "200401")});
  WriteRecords<records::AMN>(File("amn01003.dat"), {CurrentRecord("3", 3, "200402")});
  WriteRecords<records::AMN>(File("amn01004.dat"), {CurrentRecord("4", 4, "200409")});
  // Listed out of name order on purpose: queue order takes 200402 first and ends with 200401,
  // which the checks on GLO_INPUT and GLO_MES rely on. The progress follows the same order: 100
  // for the single record here, then 50 and 100 for the two of amn01002.dat.
  List("amn01003.dat");
  List("amn01004.dat", 2);  // neither processed nor unmarked
  List("amn01002.dat");
  RunCurrent();
  EXPECT_EQ(0, MarkOf(1));
  EXPECT_EQ(2, MarkOf(2));
  EXPECT_EQ(0, MarkOf(3));
  // One row from amn01003.dat and two from amn01002.dat; a fourth would mean the file with mark 2
  // had been read.
  EXPECT_EQ(3u, Rows().size());
  // Each file from 0 (its first record), and 0 again once the run is over.
  EXPECT_EQ((std::vector<int>{100, 50, 100, 0}), tk.progress_shown);
  EXPECT_EQ(File("amn01002.dat") + " ", records::ZView(GLO_INPUT));  // the last marked file, padded to 13
  EXPECT_STREQ("2004", GLO_ANO);
  EXPECT_STREQ("01", GLO_MES);  // the period of the last record taken
  EXPECT_EQ(0, GLO_TREG);
  EXPECT_EQ(2, procedure.counts.files_done);
  EXPECT_EQ(3, procedure.counts.records_read);
}

TEST_P(BatchOnBothPlacesTest, AnEmptyInputFileIsReportedAndUnmarked) {
  WriteRecords<records::AMN>(File("amn012.dat"), {});
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  List("amn012.dat");  // ten characters: three blanks of padding
  List("amn01002.dat");
  RunCurrent();
  ASSERT_EQ(1u, tk.messages.size());
  // Of the four blanks, three pad the name to 13 characters and one belongs to the message.
  EXPECT_EQ("|Autoliquidacion " + File("amn012.dat") + "    sin registros", tk.messages[0]);
  EXPECT_EQ(0, MarkOf(1));
  EXPECT_EQ(0, MarkOf(2));
  EXPECT_EQ(1u, Rows().size());
}

TEST_F(BatchRunTest, AMaskWithoutADirectoryOpensTheBareNames) {
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back straight after the run,
  // before any check can fail.
  std::filesystem::current_path(dir.path());
  records::ZAssign(procedure.LOC_PATH, "am*.dat");
  List("amn01002.dat");
  RunCurrent();
  std::filesystem::current_path(cwd);
  EXPECT_STREQ("amn01002.dat ", GLO_INPUT);
  EXPECT_EQ(1u, Rows().size());
  EXPECT_TRUE(tk.messages.empty());
}

TEST_F(BatchRunTest, LongDirectoriesAreUsedWhole) {
  const std::string deep = dir.file(std::string(70, 'd')) + "/" + std::string(70, 'e') + "/";
  std::filesystem::create_directories(deep);
  WriteRecords<records::AMN>(deep + "amn01002.dat", {CurrentRecord("1", 1)});
  // Both must point to the deep directory: AMP.dat is placed by GLO_PATH, the input files by the
  // directory of the mask.
  records::ZAssign(GLO_PATH, deep);
  records::ZAssign(procedure.LOC_PATH, deep + "am*.dat");
  List("amn01002.dat");
  RunCurrent();
  // The streamed text is evaluated only when the check fails, and then there is a first message to
  // index.
  EXPECT_TRUE(tk.messages.empty()) << tk.messages[0];
  EXPECT_EQ(deep + "AMP.dat", records::ZView(GLO_OUPUT));
  EXPECT_EQ(1u, testsupport::ReadRecords<records::AMP>(deep + "AMP.dat", records::AMP_LLAVE).size());
}

TEST_F(BatchRunTest, ANameThatWouldBeCutIsReportedAndLeftAlone) {
  // The name alone has 244 characters, so the directory in front of it takes the path past 254.
  const std::string name = std::string(240, 'a') + ".dat";
  records::ZAssign(procedure.LOC_PATH, dir.with_slash() + "am*.dat");
  List(name);
  RunCurrent();
  ASSERT_EQ(1u, Told().size());
  EXPECT_EQ("Generacion |No se pudo abrir " + dir.with_slash() + name + ": el nombre pasa de 254 caracteres",
            Told()[0]);
  // A file that could not be opened keeps its mark, unlike an empty one.
  EXPECT_EQ(1, MarkOf(1));
  EXPECT_STREQ("host input", GLO_INPUT);
}

TEST_F(BatchRunTest, OneMessageAtTheEndSaysWhatTheRunDidAndListsEveryFailure) {
  procedure.ShowRunSummary = true;
  WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("A", 1), CurrentRecord("B", 2)});
  WriteRecords<records::AMN>(File("amn01003.dat"), {});
  List("amn01002.dat");
  List("amn-absent.dat");
  List("amn01003.dat");
  List("amn-also-absent.dat");
  List("amn01004.dat", 0);
  RunCurrent();
  // One box for the empty file during the run, then the summary. The two absent files get no box
  // of their own.
  ASSERT_EQ(2u, tk.messages.size());
  EXPECT_EQ(0u, tk.messages[0].find("|Autoliquidacion "));
  EXPECT_EQ(
      "Generacion |Proceso terminado.\n"
      "Archivos incorporados a " +
          File("AMP.dat") +
          ": 1 (y 1 archivo sin registros)\n"
          "Registros leídos: 2.\n"
          "Filas añadidas: 2; filas actualizadas: 0.\n"
          "2 archivos quedan marcados: no se pudieron incorporar.\n"
          "\n"
          "No se pudo abrir " +
          File("amn-absent.dat") +
          ": no existe\n"
          "No se pudo abrir " +
          File("amn-also-absent.dat") + ": no existe",
      tk.messages[1]);
  // "Generacion |" is 12 characters long; it is cut off and written again, so the logged text is
  // exactly the message checked above.
  EXPECT_EQ("Message(Generacion |" + tk.messages[1].substr(12) + "|1|0)", tk.log[tk.log.size() - 1]);
  // The window was redisplayed before the summary: the marks and the progress as they are now.
  EXPECT_EQ("Display", tk.log[tk.log.size() - 2]);
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0}),
            (std::vector<int>{MarkOf(1), MarkOf(2), MarkOf(3), MarkOf(4), MarkOf(5)}));
}

// The summary says first when the run emptied the comparison file, where
// its rows went, and never that a file it emptied is unchanged.
TEST_F(BatchRunTest, TheSummarySaysWhatEmptyingDidWhereTheRowsWentAndWhatWasPassedOver) {
  procedure.ShowRunSummary = true;
  const std::string other = dir.file("otros") + "/";
  std::filesystem::create_directory(other);
  // B carries "01", so with the check box on it is read but passed over: 2 read, 1 skipped.
  WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("A", 1), PreviousRecord("B", 2, "01")});
  WriteRecords<records::AMN>(other + "amn01002.dat", {CurrentRecord("C", 3)});
  const std::string emptied =
      File("AMP.dat") + " vaciado: 2 filas borradas; se guardó una copia en AMP.dat.anterior.\n";
  struct Case {
    const char* name;
    std::string marked;  // the file, in the data directory or in `other`
    // Goes into LOC_TIPO_AMA. With 0 the amv file fails, with 1 it is taken.
    std::uint8_t check_box;
    int answer;
    std::string at_stake_end;  // the end of the question's informative text
    std::string summary;       // its start
  };
  const Case cases[] = {
      {"nothing marked, emptied", "", 0, toolkit::kButtonAffirmative,
       "No hay archivos marcados: Sí solo vacía el archivo.",
       emptied + "No había archivos marcados: no se incorporó nada."},
      {"nothing marked, kept", "", 0, toolkit::kButtonNegative, "No hay archivos marcados: Sí solo vacía el archivo.",
       "No había archivos marcados: " + File("AMP.dat") + " no ha cambiado."},
      {"emptied, and every file failed", "amv01002.dat", 0, toolkit::kButtonAffirmative, "AMP.dat.anterior",
       emptied + "Proceso terminado.\nArchivos incorporados a " + File("AMP.dat") + ": 0\n"},
      {"records of other cases passed over", "amv01002.dat", 1, toolkit::kButtonNegative, "AMP.dat.anterior",
       "Proceso terminado.\nArchivos incorporados a " + File("AMP.dat") +
           ": 1\nRegistros leídos: 2; pasados por alto: 1 (de casos distintos de 00 y 0).\n"},
      {"files of another directory", other + "amn01002.dat", 0, toolkit::kButtonNegative, "AMP.dat.anterior",
       "Proceso terminado.\nArchivos incorporados a " + File("AMP.dat") +
           ": 1\nRegistros leídos: 1.\nFilas añadidas: 1; filas actualizadas: 0.\nLos archivos son de " + other +
           "; sus filas están en " + File("AMP.dat") + ", el archivo de comparación del directorio de datos."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the rows X and Y, whatever the one before left, so the question
    // is always asked and the count of 2 rows in the texts holds.
    std::filesystem::remove(File("AMP.dat"));
    WriteRecords<records::AMP>(File("AMP.dat"), {testsupport::ClearedWithKey<records::AMP>("200401", "X"),
                                                 testsupport::ClearedWithKey<records::AMP>("200401", "Y")});
    tk.messages.clear();
    tk.message_options.clear();
    procedure.queue.Free();
    const bool elsewhere = c.marked.starts_with(other);
    // Only the mask moves to the other directory. GLO_PATH stays, so the rows still go to AMP.dat
    // in the data directory.
    records::ZAssign(procedure.LOC_PATH, (elsewhere ? other : dir.with_slash()) + "am*.dat");
    if (!c.marked.empty()) List(elsewhere ? c.marked.substr(other.size()) : c.marked);
    procedure.LOC_TIPO_AMA = c.check_box;
    tk.AnswerMessages({c.answer});
    procedure.ProcessMarked();
    ASSERT_EQ(2u, tk.messages.size());
    EXPECT_TRUE(tk.message_options[0].informative.ends_with(c.at_stake_end)) << tk.message_options[0].informative;
    EXPECT_EQ(0u, tk.messages[1].find("Generacion |" + c.summary)) << tk.messages[1];
    // A copy exists exactly when the answer was to empty. It is removed afterwards so that a later
    // case that keeps its rows does not find it.
    EXPECT_EQ(c.answer == toolkit::kButtonAffirmative, std::filesystem::exists(File("AMP.dat.anterior")));
    std::filesystem::remove(File("AMP.dat.anterior"));
  }
}

}  // namespace
}  // namespace ampgen
