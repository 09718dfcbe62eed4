// The question before a run when marked files are in the other format than
// the check box says: switch it and run, run as it is, or run nothing.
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
  };
  const std::string to_previous = "Hay archivos marcados en el formato anterior, pero \"Autoliquidacion Anterior\" no";
  const std::string to_current = "Hay archivos marcados en el formato actual, pero \"Autoliquidacion Anterior\" está";
  const Case cases[] = {
      {"switched, and the files of the new format merged", 0, {"amv01002.dat", "amn01002.dat"},
       toolkit::kButtonAffirmative, to_previous, 1, {"V"}, {0, 1}},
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
      // Its own three answers, Return switching, and the files it is about named.
      EXPECT_EQ(3u, tk.message_options[0].labels.size());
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

}  // namespace
}  // namespace ampgen
