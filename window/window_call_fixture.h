// For tests that drive the selection window on the Qt toolkit, offscreen,
// through one real call of the procedure: the user's steps run while the
// call's event loop waits for them.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/qt/qt_test_driver.h"
#include "platform/toolkit/qt/qt_toolkit.h"
#include "platform/toolkit/qt/qt_window.h"
#include "records/zero_terminated.h"
#include "tests/support/temp_dir.h"
#include "window/selection_window.h"

namespace ampgen {

// SetUp obtains the toolkit and points GLO_PATH at the test's own temporary directory. A test then
// hands Call a script, which receives the UserSteps object before the window is opened, so the
// helpers that reach controls belong inside the steps and not in the script's own body. Those
// helpers look up their widget through procedure->window each time. The procedure outlives Call,
// which lets a test read Marks afterwards.
class WindowCallTest : public ::testing::Test {
 protected:
  using QtToolkit = toolkit::qt::QtToolkit;
  using QtWindow = toolkit::qt::QtWindow;
  using UserSteps = toolkit::qt::testing::UserSteps;

  void SetUp() override {
    std::string refusal;
    tk = QtToolkit::ForCallingThread(refusal);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so Call never dereferences a
    // null tk.
    ASSERT_NE(nullptr, tk) << refusal;
    records::ZAssign(GLO_PATH, dir.with_slash());
  }

  // One call of AMPGEN, with the user's steps while its window is open.
  void Call(const std::function<void(UserSteps&)>& script) {
    procedure = std::make_unique<Procedure>(*tk);
    UserSteps steps([this] {
      // A window pointer that is still null casts to null, which counts as not yet waiting.
      auto* w = dynamic_cast<QtWindow*>(procedure->window.get());
      return w != nullptr && w->WaitingForInput();
    });
    script(steps);
    // Must precede procedure->Call(), which does not return while the window is open.
    steps.Start();
    procedure->Call();
    EXPECT_FALSE(steps.timed_out()) << "the window was still open after the steps' time";
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(nullptr, toolkit::qt::testing::FindWindow(QStringLiteral("Archivos de Autoliquidacion")));
  }

  QtWindow& Window() { return *dynamic_cast<QtWindow*>(procedure->window.get()); }
  template <class T>
  T* Control(int number) {
    return dynamic_cast<T*>(Window().control_widget(number));
  }
  QLineEdit* Entry() { return Control<QLineEdit>(control::kPath); }
  QTreeView* List() { return Control<QTreeView>(control::kList); }
  QCheckBox* Check() { return Control<QCheckBox>(control::kTipoAma); }
  QPushButton* Button(int number) { return Control<QPushButton>(number); }

  // Columns count from 1 here and from 0 in the model: Column(2) reads model column 1, top row
  // first.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    const QAbstractItemModel* model = List()->model();
    for (int r = 0; r < model->rowCount(); ++r)
      out.push_back(model->index(r, column - 1).data().toString().toStdString());
    return out;
  }
  std::vector<int> Marks() {
    std::vector<int> out;
    // Queue records are numbered from 1 up to and including Records().
    for (int i = 1; i <= procedure->queue.Records(); ++i) out.push_back(procedure->queue.at(i).qma.MARCA);
    return out;
  }

  void AcceptPath() {
    Entry()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Entry(), Qt::Key_Return);
  }
  void Press(int button) { QTest::mouseClick(Button(button), Qt::LeftButton); }
  // Rows count from 1, so row 3 selects model row 2; it must be current before the key arrives.
  void PressSpaceOnRow(int row) {
    List()->setFocus(Qt::TabFocusReason);
    List()->setCurrentIndex(List()->model()->index(row - 1, 0));
    QTest::keyClick(List(), Qt::Key_Space);
  }

  std::string Mask() const { return dir.with_slash() + "am*.dat"; }

  // Declared before procedure, so the directory is destroyed after it.
  testsupport::TempDir dir;
  QtToolkit* tk = nullptr;
  std::unique_ptr<Procedure> procedure;
};

}  // namespace ampgen
