// The whole flow as the user lives it, on the real window offscreen: list the
// data directory, mark two files, "Procesar Marcados", answer the question.
#include <gtest/gtest.h>

#include "consolidation/batch_test_fixture.h"
#include "window/window_call_fixture.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;

class BatchRunWindowTest : public WindowCallTest {
 protected:
  void SetUp() override {
    WindowCallTest::SetUp();
    records::ZAssign(GLO_INPUT, "");
    GLO_TREG = 0;
  }
};

TEST_F(BatchRunWindowTest, ListMarkProcessAnswerAndFindTheRowsMerged) {
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("1", 100), CurrentRecord("2", 200)});
  WriteRecords<records::AMN>(dir.file("amn01003.dat"), {CurrentRecord("3", 300)});
  WriteRecords<records::AMN>(dir.file("amn01004.dat"), {CurrentRecord("4", 400)});
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::Cleared<records::AMP>()});  // a stale row

  std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
  std::vector<std::string> marks_on_screen;
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          AcceptPath();
        })
        .Then([&] {
          ASSERT_EQ(4, List()->model()->rowCount());  // AMP.dat matches the mask too
          PressSpaceOnRow(2);
          PressSpaceOnRow(4);
          toolkit::qt::testing::PressOnMessageBoxes({QStringLiteral("Sí"), QStringLiteral("Aceptar")}, boxes);
          Press(control::kProcess);
        })
        .Then([&] {
          marks_on_screen = Column(6);
          Press(control::kCancel);
        });
  });

  ASSERT_EQ(2u, boxes.size());  // the question, and what the run did
  const auto& question = boxes[0];
  EXPECT_EQ("Generacion ", question.caption.toStdString());
  EXPECT_EQ("Existe Archivos Generados  - Los Borra?", question.text.toStdString());
  EXPECT_EQ(QMessageBox::Warning, question.icon);
  // The stale row went; the two marked files are in, the unmarked one is not.
  std::vector<std::string> rows;
  for (const auto& r : testsupport::ReadRecords<records::AMP>(dir.file("AMP.dat"), records::AMP_LLAVE))
    rows.emplace_back(r.DOCTO_IDENT.trimmed());
  EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), rows);
  // Both rows are unmarked, and the list shows it.
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0"}), marks_on_screen);
  EXPECT_EQ(dir.file("AMP.dat"), records::ZView(GLO_OUPUT));
  EXPECT_EQ(dir.file("amn01004.dat") + " ", records::ZView(GLO_INPUT));
  EXPECT_EQ(0, GLO_TREG);
  EXPECT_EQ(2, GLOBALRESPONSE);
}

}  // namespace
}  // namespace ampgen
