// The whole flow as the user lives it, on the real window offscreen: list the
// data directory, mark two files, "Procesar Marcados", answer the question.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "consolidation/batch_test_fixture.h"
#include "platform/toolkit/qt/qt_test_driver.h"
#include "platform/toolkit/qt/qt_toolkit.h"
#include "platform/toolkit/qt/qt_window.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;
using toolkit::qt::QtWindow;
using toolkit::qt::testing::MessageBoxSeen;
using toolkit::qt::testing::UserSteps;

class BatchRunWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string refusal;
    tk = toolkit::qt::QtToolkit::ForCallingThread(refusal);
    ASSERT_NE(nullptr, tk) << refusal;
    records::ZAssign(GLO_PATH, dir.with_slash());
    records::ZAssign(GLO_INPUT, "");
    GLO_TREG = 0;
  }

  QtWindow& Window() { return *dynamic_cast<QtWindow*>(procedure->window.get()); }
  QTreeView* List() { return dynamic_cast<QTreeView*>(Window().control_widget(control::kList)); }
  void Press(int button) {
    QTest::mouseClick(dynamic_cast<QPushButton*>(Window().control_widget(button)), Qt::LeftButton);
  }
  void Mark(int row) {
    List()->setFocus(Qt::TabFocusReason);
    List()->setCurrentIndex(List()->model()->index(row - 1, 0));
    QTest::keyClick(List(), Qt::Key_Space);
  }
  std::vector<std::string> MarkColumn() {
    std::vector<std::string> out;
    for (int r = 0; r < List()->model()->rowCount(); ++r)
      out.push_back(List()->model()->index(r, 5).data().toString().toStdString());
    return out;
  }

  void Call(const std::function<void(UserSteps&)>& script) {
    procedure = std::make_unique<Procedure>(*tk);
    UserSteps steps([this] {
      auto* w = dynamic_cast<QtWindow*>(procedure->window.get());
      return w != nullptr && w->WaitingForInput();
    });
    script(steps);
    steps.Start();
    procedure->Call();
    EXPECT_FALSE(steps.timed_out());
    EXPECT_TRUE(steps.done());
  }

  testsupport::TempDir dir;
  toolkit::qt::QtToolkit* tk = nullptr;
  std::unique_ptr<Procedure> procedure;
};

TEST_F(BatchRunWindowTest, ListMarkProcessAnswerAndFindTheRowsMerged) {
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("1", 100), CurrentRecord("2", 200)});
  WriteRecords<records::AMN>(dir.file("amn01003.dat"), {CurrentRecord("3", 300)});
  WriteRecords<records::AMN>(dir.file("amn01004.dat"), {CurrentRecord("4", 400)});
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::Cleared<records::AMP>()});  // a stale row

  MessageBoxSeen question;
  std::vector<std::string> marks_on_screen;
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          auto* entry = dynamic_cast<QLineEdit*>(Window().control_widget(control::kPath));
          entry->setFocus(Qt::MouseFocusReason);
          QTest::keyClick(entry, Qt::Key_Return);
        })
        .Then([&] {
          ASSERT_EQ(4, List()->model()->rowCount());  // AMP.dat matches the mask too
          Mark(2);
          Mark(4);
          toolkit::qt::testing::PressOnNextMessageBox(QStringLiteral("Sí"), question);
          Press(control::kProcess);
        })
        .Then([&] {
          marks_on_screen = MarkColumn();
          Press(control::kCancel);
        });
  });

  EXPECT_TRUE(question.found);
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
