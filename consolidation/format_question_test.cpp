// The question before a run when marked files are in the other format than
// the check box says: both formats in two passes, switch it and run, run as
// it is, or run nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "consolidation/batch_test_fixture.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;

class FormatQuestionTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    procedure.AskWhenFormatsDiffer = true;
    WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("V", 100)});
    WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("N", 100)});
  }
};

TEST_F(FormatQuestionTest, MarkedFilesOfTheOtherFormatBringOneQuestionWhoseAnswerDecidesTheRun) {
  struct Case {
    const char* name;
    std::uint8_t check_box;
    std::vector<std::string> marked;
    int answer;
    std::string question;  // the start of its text; empty for no question
    std::uint8_t check_box_after;
    std::vector<std::string> rows;  // the documents merged; "absent" for no run at all
    std::vector<int> marks_after;
    std::size_t answers = 3;  // the question's buttons
  };
  const std::string to_previous = "Hay archivos marcados en el formato anterior, pero \"Autoliquidacion Anterior\" no";
  const std::string to_current = "Hay archivos marcados en el formato actual, pero \"Autoliquidacion Anterior\" está";
  const std::string both = "Hay archivos marcados de los dos formatos, y \"Autoliquidacion Anterior\" no";
  const Case cases[] = {
      {"both formats in two passes, each file in its own",
       0,
       {"amv01002.dat", "amn01002.dat"},
       toolkit::kButtonAffirmative,
       both,
       0,
       {"N", "V"},
       {0, 0},
       4},
      {"both formats, switched: the current-format file fails",
       0,
       {"amv01002.dat", "amn01002.dat"},
       toolkit::kButtonAlternative,
       both,
       1,
       {"V"},
       {0, 1},
       4},
      {"both formats, as it is: the previous-format file fails",
       0,
       {"amv01002.dat", "amn01002.dat"},
       toolkit::kButtonNegative,
       both,
       0,
       {"N"},
       {1, 0},
       4},
      {"switched, and the files of the new format merged",
       0,
       {"amv01002.dat"},
       toolkit::kButtonAffirmative,
       to_previous,
       1,
       {"V"},
       {0}},
      {"run as it is: those files fail", 0, {"amv01002.dat"}, toolkit::kButtonNegative, to_previous, 0, {}, {1}},
      {"cancelled: no run", 0, {"amv01002.dat"}, toolkit::kButtonCancel, to_previous, 0, {"absent"}, {1}},
      {"set wrongly the other way", 1, {"amn01002.dat"}, toolkit::kButtonAffirmative, to_current, 0, {"N"}, {0}},
      {"every file in the format it says: no question", 0, {"amn01002.dat"}, 0, "", 0, {"N"}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File("AMP.dat"));
    tk.messages.clear();
    tk.message_options.clear();
    procedure.queue.Free();
    for (const auto& name : c.marked) List(name);
    procedure.LOC_TIPO_AMA = c.check_box;
    tk.AnswerMessages({c.answer});
    procedure.ProcessMarked();

    if (c.question.empty()) {
      EXPECT_TRUE(tk.messages.empty()) << tk.messages.front();
    } else {
      ASSERT_FALSE(tk.messages.empty());
      EXPECT_EQ(0u, tk.messages[0].find("Formato de los archivos|" + c.question)) << tk.messages[0];
      // Its own answers, Return taking the first, and the files it is about named.
      EXPECT_EQ(c.answers, tk.message_options[0].labels.size());
      EXPECT_EQ(toolkit::kButtonAffirmative, tk.message_options[0].default_answer);
      EXPECT_NE(std::string::npos, tk.message_options[0].informative.find(c.marked[0]));
    }
    EXPECT_EQ(c.check_box_after, procedure.LOC_TIPO_AMA);
    std::vector<std::string> rows{"absent"};
    if (std::filesystem::exists(File("AMP.dat"))) {
      rows.clear();
      for (const auto& r : Rows()) rows.emplace_back(r.DOCTO_IDENT.trimmed());
    }
    EXPECT_EQ(c.rows, rows);
    std::vector<int> marks;
    for (int i = 1; i <= procedure.queue.Records(); ++i) marks.push_back(MarkOf(i));
    EXPECT_EQ(c.marks_after, marks);
  }
}

// "Procesar en dos pasadas": the question names both groups, the question
// about the existing comparison file comes once, before the first pass,
// and each file fills its own columns of the same row.
TEST_F(FormatQuestionTest, TwoPassesAskToEmptyOnceAndFillBothSetsOfColumns) {
  WriteRecords<records::AMP>(File("AMP.dat"), {testsupport::Cleared<records::AMP>()});  // a stale row
  std::filesystem::remove(File("amv01002.dat"));
  WriteRecords<records::AMV>(File("amv01002.dat"), {PreviousRecord("N", 90), PreviousRecord("V", 100)});
  WriteRecords<records::AMV>(File("amv01003.dat"), {PreviousRecord("W", 100)});
  procedure.ShowRunSummary = true;
  List("amn01002.dat");
  List("amv01002.dat");
  List("amv01003.dat");
  procedure.LOC_TIPO_AMA = 1;
  // Two passes; empty the comparison file; the summary.
  tk.AnswerMessages({toolkit::kButtonAffirmative, toolkit::kButtonAffirmative, toolkit::kButtonAffirmative});
  procedure.ProcessMarked();

  ASSERT_EQ(3u, tk.messages.size());
  EXPECT_EQ("En el formato anterior: amv01002.dat, amv01003.dat.\nEn el formato actual: amn01002.dat.",
            tk.message_options[0].informative);
  EXPECT_EQ("Procesar en dos pasadas", tk.message_options[0].labels[0].second);
  EXPECT_EQ("Generacion |Existe Archivos Generados  - Los Borra?", tk.messages[1]);
  const std::string& summary = tk.messages[2];
  EXPECT_NE(std::string::npos, summary.find("Proceso terminado en dos pasadas.")) << summary;
  EXPECT_NE(std::string::npos, summary.find("1.ª pasada, formato anterior (\"Autoliquidacion Anterior\" marcada):\n"
                                            "Archivos incorporados a " +
                                            File("AMP.dat") + ": 2\nRegistros leídos: 3."))
      << summary;
  EXPECT_NE(std::string::npos,
            summary.find("2.ª pasada, formato actual (sin marcar), conservando las filas de la 1.ª:\n"
                         "Archivos incorporados a " +
                         File("AMP.dat") + ": 1\nRegistros leídos: 1."))
      << summary;
  // The stale row went; N has both sets of columns, V only the previous one.
  const auto rows = Rows();
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("N", rows[0].DOCTO_IDENT.trimmed());
  EXPECT_EQ(90, Real5(rows[0].IBC));
  EXPECT_EQ(100, Real5(rows[0].IBC_N));
  EXPECT_EQ("V", rows[1].DOCTO_IDENT.trimmed());
  EXPECT_EQ(0, Real5(rows[1].IBC_N));
  EXPECT_EQ("W", rows[2].DOCTO_IDENT.trimmed());
  EXPECT_EQ(0, procedure.LOC_TIPO_AMA);  // as the last pass left it
  EXPECT_EQ((std::vector<int>{0, 0, 0}), (std::vector<int>{MarkOf(1), MarkOf(2), MarkOf(3)}));
  // The summary offers the differences and undoing the emptying.
  ASSERT_EQ(2u, tk.message_options[2].offers.size());
  EXPECT_EQ("Ver diferencias", tk.message_options[2].offers[0].label);
  EXPECT_EQ("Deshacer", tk.message_options[2].offers[1].label);
}

}  // namespace
}  // namespace ampgen
