// The selection window on the Qt toolkit, offscreen, driven through the real
// procedure: a user's keys and clicks go in from timers while the call's
// event loop waits for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/qt/qt_test_driver.h"
#include "platform/toolkit/qt/qt_toolkit.h"
#include "platform/toolkit/qt/qt_window.h"
#include "records/zero_terminated.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "window/directory_list_source.h"
#include "window/selection_window.h"
#include "window/window_call_fixture.h"

namespace ampgen {
namespace {

using toolkit::qt::QtToolkit;
using toolkit::qt::QtWindow;
using toolkit::qt::testing::PaintCounter;
using toolkit::qt::testing::UserSteps;

// Written out here rather than taken from SelectionWindowDefinition, so that a changed title there
// is noticed.
const QString kTitle = QStringLiteral("Archivos de Autoliquidacion");

// Gives a file a known local time, so that the date and time columns can be compared with fixed
// texts. The time of last access is set to the same moment. A failed assertion ends this function
// only, not the test that called it.
void SetModified(const std::string& path, int year, int month, int day, int h, int m, int s) {
  std::tm when{};
  // A tm counts years from 1900 and months from 0: December 2004 goes in as 104 and 11.
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = h;
  when.tm_min = m;
  when.tm_sec = s;
  // A negative value leaves it to mktime to find out whether summer time held on that day, so the
  // hour given is the one a local clock showed.
  when.tm_isdst = -1;
  const std::time_t t = std::mktime(&when);
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Adds to the common fixture two recognisable values for the window to show, and a directory whose
// entries each try one rule of the listing.
class SelectionWindowTest : public WindowCallTest {
 protected:
  void SetUp() override {
    // The base goes first, so that nothing it sets can replace the two values below.
    WindowCallTest::SetUp();
    records::ZAssign(GLO_INPUT, "/datos/nomina/amn-host.dat");
    // The bar's starting value in every test here; the count of repaints in the progress test
    // depends on its being neither 0 nor 100.
    GLO_TREG = 42;
  }

  // The entries of a data directory: what the mask matches, and what it must
  // not list.
  void MakeEntries() {
    // Five bytes, and three in the long name below: the sizes that the listing test expects.
    std::ofstream(dir.file("amv01002.dat")) << "12345";
    SetModified(dir.file("amv01002.dat"), 2004, 12, 31, 17, 30, 5);
    // Upper case in both name and extension, to be found by a mask in lower case.
    std::ofstream(dir.file("AMN01002.DAT")) << "";
    // Longer than the 13 characters that the row's NAME holds.
    std::ofstream(dir.file("am-nombre-muy-largo-2004.dat")) << "123";
    // A directory whose name matches is listed like a file and is told apart by its attribute.
    std::filesystem::create_directory(dir.file("am-carpeta.dat"));
    std::ofstream(dir.file(".am-oculto.dat")) << "";
    // The name matches, but a pipe is neither a file nor a directory. Opening one to read it can
    // also block until something writes to it.
    ASSERT_EQ(0, ::mkfifo(dir.file("am-tuberia.dat").c_str(), 0600));
    // The extension matches and the beginning does not.
    std::ofstream(dir.file("otro.dat")) << "";
  }
};

TEST_F(SelectionWindowTest, OpensWithAnEmptyListTheMaskAndTheClearCheckBoxFocused) {
  Call([&](UserSteps& steps) {
    steps.Then([&] {
      // Qt reports a focus widget only for the active window, so the check of the focus further
      // down needs this wait.
      ASSERT_TRUE(QTest::qWaitForWindowActive(Window().widget()));
      EXPECT_EQ(kTitle, Window().widget()->windowTitle());
      EXPECT_EQ(0, List()->model()->rowCount());
      EXPECT_EQ(Mask(), Entry()->text().toStdString());
      EXPECT_FALSE(Check()->isChecked());
      EXPECT_EQ(Check(), QApplication::focusWidget());
      EXPECT_EQ(42, Control<QProgressBar>(control::kProgress)->value());
      EXPECT_EQ("/datos/nomina/amn-host.dat", Control<QLabel>(control::kInput)->text().toStdString());
      // The hint texts first, then what the labels do not say.
      EXPECT_EQ(0, Check()->toolTip().indexOf("Autoliquidacion Anterior\n")) << Check()->toolTip().toStdString();
      EXPECT_EQ(0, Entry()->toolTip().indexOf("Seleccionar Path\n")) << Entry()->toolTip().toStdString();
      Press(control::kCancel);
    });
  });
}

TEST_F(SelectionWindowTest, AcceptingThePathListsTheMatchingEntries) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); }).Then([&] {
      // No hidden entry, no pipe, nothing that does not match; upper case matched.
      EXPECT_EQ(
          (std::vector<std::string>{"AMN01002.DAT", "am-carpeta.dat", "am-nombre-muy-largo-2004.dat", "amv01002.dat"}),
          Column(1));
      // Rows come in byte order: capitals before small letters, and "-" before a letter. The
      // directory is therefore row 2, the one with an attribute.
      EXPECT_EQ((std::vector<std::string>{"0", "16", "0", "0"}), Column(5));
      EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0"}), Column(6));
      // Column counts columns from 1, but the vector it returns counts from 0, so [3] is row 4:
      // amv01002.dat, whose time MakeEntries fixed.
      EXPECT_EQ("31.12.2004", Column(2)[3]);
      EXPECT_EQ("17.30.05", Column(3)[3]);
      EXPECT_EQ("5", Column(4)[3]);
      EXPECT_EQ("3", Column(4)[2]);
      // The long name is kept whole for the run to open.
      EXPECT_EQ("am-nombre-muy-largo-2004.dat", procedure->queue.at(3).FullName());
      // The field is cut to 13 characters while FullName has the rest. Code that opens a file must
      // use FullName, or this one would not be found.
      EXPECT_EQ("am-nombre-muy", procedure->queue.at(3).qma.NAME.trimmed());
      const QAbstractItemModel* model = List()->model();
      EXPECT_EQ("Nombre", model->headerData(0, Qt::Horizontal).toString().toStdString());
      EXPECT_EQ("Fecha", model->headerData(1, Qt::Horizontal).toString().toStdString());
      EXPECT_EQ("Hora", model->headerData(2, Qt::Horizontal).toString().toStdString());
      EXPECT_EQ("Size", model->headerData(3, Qt::Horizontal).toString().toStdString());
      // The model counts columns from 0, so this is column 5, the attributes, for which
      // kListFormat gives no heading.
      EXPECT_EQ("", model->headerData(4, Qt::Horizontal).toString().toStdString());
      Press(control::kCancel);
    });
  });
}

TEST_F(SelectionWindowTest, AMaskThatMatchesNothingEmptiesTheList) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          EXPECT_EQ(4, List()->model()->rowCount());
          // Selected first, so that the typed text replaces the mask instead of being added to it.
          Entry()->selectAll();
          QTest::keyClicks(Entry(), QString::fromStdString(dir.with_slash() + "nada*.dat"));
          QTest::keyClick(Entry(), Qt::Key_Return);
        })
        .Then([&] {
          // The four rows of the first listing have to go even though nothing takes their place:
          // ListDirectory frees the queue before it asks for the entries.
          EXPECT_EQ(0, List()->model()->rowCount());
          EXPECT_EQ(dir.with_slash() + "nada*.dat", records::ZView(procedure->LOC_PATH));
          Press(control::kCancel);
        });
  });
}

TEST_F(SelectionWindowTest, AcceptingAgainListsAfreshAndDropsTheMarks) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          // Space acts on the list at once, so its marks can be compared in the same step. What a
          // button or the entry starts is done by the procedure's event loop, and is therefore
          // checked one step later.
          PressSpaceOnRow(1);
          PressSpaceOnRow(4);
          EXPECT_EQ((std::vector<int>{1, 0, 0, 1}), Marks());
          // Created between the two listings, so finding it proves that the directory was read
          // again. It sorts in as row 4, ahead of amv01002.dat, which moves to row 5; a mark kept
          // by position would now be on another file.
          std::ofstream(dir.file("amn02002.dat")) << "";
          AcceptPath();
        })
        .Then([&] {
          EXPECT_EQ((std::vector<std::string>{"AMN01002.DAT", "am-carpeta.dat", "am-nombre-muy-largo-2004.dat",
                                              "amn02002.dat", "amv01002.dat"}),
                    Column(1));
          EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), Marks());
          EXPECT_EQ((std::vector<std::string>(5, "0")), Column(6));
          Press(control::kCancel);
        });
  });
}

TEST_F(SelectionWindowTest, SpaceADoubleClickAndAClickOnTheMarkColumnToggleTheMark) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); }).Then([&] {
      PressSpaceOnRow(2);
      EXPECT_EQ((std::vector<int>{0, 1, 0, 0}), Marks());
      EXPECT_EQ("1", Column(6)[1]);
      // The list still has row 2 as its current row, so the same key takes the mark off again.
      QTest::keyClick(List(), Qt::Key_Space);
      EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Marks());
      const QAbstractItemModel* model = List()->model();
      // The model counts from 0: index(2, 0) is the name in row 3, away from the mark column. The
      // double click has to toggle once; if both of its clicks did, the mark would be back at 0.
      toolkit::qt::testing::DoubleClick(List()->viewport(), List()->visualRect(model->index(2, 0)).center());
      EXPECT_EQ((std::vector<int>{0, 0, 1, 0}), Marks());
      // Index 5 is column 6, the mark_column of the definition, where a single click is enough.
      QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier,
                        List()->visualRect(model->index(0, 5)).center());
      EXPECT_EQ((std::vector<int>{1, 0, 1, 0}), Marks());
      EXPECT_EQ((std::vector<std::string>{"1", "0", "1", "0"}), Column(6));
      Press(control::kCancel);
    });
  });
}

TEST_F(SelectionWindowTest, DesmarcarAndInvertirMarcas) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps
        .Then([&] { Press(control::kInvert); })  // an empty list: nothing to change
        .Then([&] {
          EXPECT_EQ(0, List()->model()->rowCount());
          Press(control::kUnmark);
        })
        .Then([&] {
          EXPECT_EQ(0, List()->model()->rowCount());
          AcceptPath();
        })
        .Then([&] {
          // With row 2 marked the inversion has both cases to handle: 0, 1, 0, 0 must become 1, 0,
          // 1, 1.
          PressSpaceOnRow(2);
          Press(control::kInvert);
        })
        .Then([&] {
          EXPECT_EQ((std::vector<int>{1, 0, 1, 1}), Marks());
          EXPECT_EQ((std::vector<std::string>{"1", "0", "1", "1"}), Column(6));
          Press(control::kInvert);
        })
        .Then([&] {
          EXPECT_EQ((std::vector<int>{0, 1, 0, 0}), Marks());  // twice restores
          // Set directly in the queue, as the list's own toggling yields only 0 and 1.
          // InvertedMark takes one off and drops the sign: 2 gives 1, 1 gives 0, and 0 gives -1
          // and so 1. The marks 0, 1, 2, 0 thus end as 1, 0, 1, 1.
          procedure->queue.at(3).qma.MARCA = 2;
          Press(control::kInvert);
        })
        .Then([&] {
          EXPECT_EQ((std::vector<int>{1, 0, 1, 1}), Marks());  // 2 became 1
          Press(control::kUnmark);
        })
        .Then([&] {
          EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Marks());
          EXPECT_EQ((std::vector<std::string>(4, "0")), Column(6));
          Press(control::kCancel);
        });
  });
}

TEST_F(SelectionWindowTest, RejectedInputBeepsRestoresTheEntryAndKeepsTheFocusThere) {
  // The toolkit is the thread's, and counts the beeps of earlier tests too.
  const int beeps_before = tk->beeps();
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          Entry()->setFocus(Qt::MouseFocusReason);
          // More than the mask holds, put in as a paste would be.
          Entry()->setText(QString(300, QLatin1Char('x')));
          // Makes sure that the widget itself did not shorten the text. Cut to 254 characters it
          // would fit in LOC_PATH, and there would be nothing to refuse.
          EXPECT_EQ(300, Entry()->text().size());
          QTest::keyClick(Entry(), Qt::Key_Return);
        })
        .Then([&] {
          EXPECT_EQ(beeps_before + 1, tk->beeps());
          // WindowEvent answers a rejection by displaying the control again from its variable. The
          // refused text did not reach LOC_PATH, so the old mask comes back, and Select leaves the
          // focus in the entry for another try.
          EXPECT_EQ(Mask(), Entry()->text().toStdString());
          EXPECT_EQ(Mask(), records::ZView(procedure->LOC_PATH));
          EXPECT_EQ(Entry(), Window().widget()->focusWidget());
          Press(control::kCancel);
        });
  });
}

TEST_F(SelectionWindowTest, CancelarAndTheCloseControlBothEndTheCallWithResponseTwo) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "Cancelar" : "close control");
    // Neither value is one the test expects afterwards, so a call that left the two variables
    // alone would fail. They are set again for each way of closing, as the first call changes
    // them.
    GLOBALREQUEST = 7;
    GLOBALRESPONSE = 99;
    Call([&](UserSteps& steps) {
      steps.Then([&] {
        if (cancel) Press(control::kCancel);
        else Window().widget()->close();
      });
    });
    EXPECT_EQ(0, GLOBALREQUEST);
    EXPECT_EQ(2, GLOBALRESPONSE);
  }
}

TEST_F(SelectionWindowTest, EnterInThePathEntryListsAndPressesNoButton) {
  MakeEntries();
  // Declared outside the call, so that it outlives the step whose connected lambdas refer to it.
  int clicks = 0;
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          // In a Qt dialog the Enter key can press a default button. Counting the clicks of all
          // four shows that here it does no more than accept the entry.
          for (int b : {control::kCancel, control::kUnmark, control::kInvert, control::kProcess})
            QObject::connect(Button(b), &QPushButton::clicked, [&clicks] { ++clicks; });
          Entry()->setFocus(Qt::TabFocusReason);
          QTest::keyClick(Entry(), Qt::Key_Enter);  // the keypad's
          // The second key lists once more. There are still four rows afterwards, not eight,
          // because the queue is emptied before each listing.
          QTest::keyClick(Entry(), Qt::Key_Return);
        })
        .Then([&] {
          EXPECT_EQ(0, clicks);
          EXPECT_EQ(4, List()->model()->rowCount());
          EXPECT_TRUE(Window().widget()->isVisible());
          Window().widget()->close();
        });
  });
}

TEST_F(SelectionWindowTest, TabWalksTheControlsInTheOrderOfTheirNumbers) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); }).Then([&] {
      ASSERT_TRUE(QTest::qWaitForWindowActive(Window().widget()));
      Check()->setFocus(Qt::TabFocusReason);
      std::vector<QWidget*> visited;
      // Seven presses go once round: from the check box through the six other controls that take
      // the focus, and back to it. The prompt, the progress bar, the file name and the heading are
      // passed over.
      for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
      }
      EXPECT_EQ((std::vector<QWidget*>{Entry(), List(), Button(control::kCancel), Button(control::kUnmark),
                                       Button(control::kInvert), Button(control::kProcess), Check()}),
                visited);
      Press(control::kCancel);
    });
  });
}

TEST_F(SelectionWindowTest, TheCheckBoxSetsThePreviousFormat) {
  Call([&](UserSteps& steps) {
    steps.Then([&] { QTest::mouseClick(Check(), Qt::LeftButton); })
        .Then([&] {
          // The binding has written the click into the procedure's variable: 1 stands for the
          // previous format, 0 for the current one.
          EXPECT_EQ(1, procedure->LOC_TIPO_AMA);
          QTest::keyClick(Check(), Qt::Key_Space);
        })
        .Then([&] {
          EXPECT_EQ(0, procedure->LOC_TIPO_AMA);
          Press(control::kCancel);
        });
  });
}

TEST_F(SelectionWindowTest, AltF12IsReportedAndChangesNothing) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          PressSpaceOnRow(1);
          QTest::keyClick(List(), Qt::Key_F12, Qt::AltModifier);
        })
        .Then([&] {
          // The key reaches the toolkit, but WindowEvent acts on Ctrl+D alone, so the mark set
          // before it and the window stay as they were.
          EXPECT_EQ(kAlertKeyAltF12, tk->LastKeyCode());
          EXPECT_EQ((std::vector<int>{1, 0, 0, 0}), Marks());
          EXPECT_TRUE(Window().widget()->isVisible());
          Press(control::kCancel);
        });
  });
  // The toolkit outlives this test, so the key is cleared for those that follow.
  tk->SetLastKeyCode(0);
}

TEST_F(SelectionWindowTest, F1ShowsTheHelpNamedByTheTopic) {
  toolkit::qt::testing::MessageBoxSeen seen;
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          // Arranged before the key is pressed, so that the box finds its answer already waiting
          // when it opens.
          toolkit::qt::testing::PressOnNextMessageBox("Aceptar", seen);
          QTest::keyClick(Check(), Qt::Key_F1);
        })
        .Then([&] {
          // Waits up to 500 times 10 ms, five seconds in all. qWait keeps handling events
          // meanwhile, without which the box could not be answered.
          for (int i = 0; i < 500 && !seen.found; ++i) QTest::qWait(10);
          ASSERT_TRUE(seen.found);
          EXPECT_EQ("Ayuda: Archivos de Autoliquidacion", seen.caption.toStdString());
          EXPECT_NE(-1, seen.text.indexOf("Procesar Marcados"));
          Press(control::kCancel);
        });
  });
}

TEST_F(SelectionWindowTest, TheFocusComingBackRedisplaysTheWindow) {
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          ASSERT_TRUE(QTest::qWaitForWindowActive(Window().widget()));
          // Changes the variable without telling the window, so the label keeps the old name until
          // something displays it again.
          records::ZAssign(GLO_INPUT, "/datos/nomina/amn-otro.dat");  // changed by someone else meanwhile
          QWidget other;
          other.show();
          // The activation goes to another window and comes straight back. The gain of focus is
          // what makes WindowEvent refresh the window; no other event in this test would bring the
          // new name to the label.
          QApplication::setActiveWindow(&other);
          QApplication::setActiveWindow(Window().widget());
        })
        .Then([&] {
          EXPECT_EQ("/datos/nomina/amn-otro.dat", Control<QLabel>(control::kInput)->text().toStdString());
          Press(control::kCancel);
        });
  });
}

// The comparison file, which the mask lists first, is greyed and takes no
// mark however the user tries; every other row's tooltip says what its file
// holds.
TEST_F(SelectionWindowTest, TheComparisonFileIsGreyedAndUnmarkableAndTheRowsSayWhatTheyHold) {
  using testsupport::WriteRecords;
  // Real record files are needed, since DescribeFile goes by what a file holds and not by its
  // name.
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::Cleared<records::AMP>()});
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {testsupport::Cleared<records::AMN>()});
  auto second = testsupport::Cleared<records::AMV>();
  // Sets the second record apart from the first, so that the file holds two different ones and its
  // description needs the plural.
  second.DOCTO_IDENT = "2";
  WriteRecords<records::AMV>(dir.file("amv01002.dat"), {testsupport::Cleared<records::AMV>(), second});
  // The name matches the mask and the content is plain text, so it is listed like the others but
  // described by the reason it cannot be read as records.
  std::ofstream(dir.file("amn-notas.dat")) << "no es un archivo de registros";
  std::filesystem::create_directory(dir.file("am-carpeta.dat"));
  std::vector<int> marks_clicked, marks_inverted;
  std::vector<std::string> tips;
  bool greyed = false, others_plain = true;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          ASSERT_EQ(
              (std::vector<std::string>{"AMP.dat", "am-carpeta.dat", "amn-notas.dat", "amn01002.dat", "amv01002.dat"}),
              Column(1));
          const QAbstractItemModel* model = List()->model();
          // A row that can be marked has no colour of its own in the model; a valid value here
          // means that the list greys it.
          greyed = model->index(0, 0).data(Qt::ForegroundRole).isValid();
          for (int r = 1; r < 5; ++r)
            others_plain = others_plain && !model->index(r, 0).data(Qt::ForegroundRole).isValid();
          // Space, Return, a double click and a click on the mark column.
          PressSpaceOnRow(1);
          QTest::keyClick(List(), Qt::Key_Return);
          toolkit::qt::testing::DoubleClick(List()->viewport(), List()->visualRect(model->index(0, 0)).center());
          QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier,
                            List()->visualRect(model->index(0, 5)).center());
          marks_clicked = Marks();
          // InvertMarks asks Markable for each row and writes 0 where the answer is no. The other
          // four, the directory among them, go from 0 to 1.
          Press(control::kInvert);
        })
        .Then([&] {
          marks_inverted = Marks();
          // The files are read off the window's thread: wait for the last.
          const QAbstractItemModel* model = List()->model();
          // The reader takes the files in row order, so once the last row has lost its placeholder
          // the ones before it are described too.
          EXPECT_TRUE(QTest::qWaitFor(
              [&] { return !model->index(4, 0).data(Qt::ToolTipRole).toString().contains("Leyendo"); }, 10000));
          // Asked at the size column, whereas the wait above asked at the name: the tooltip
          // belongs to the row, not to a cell.
          for (int r = 0; r < 5; ++r) tips.push_back(model->index(r, 3).data(Qt::ToolTipRole).toString().toStdString());
          Press(control::kCancel);
        });
  });
  EXPECT_TRUE(greyed);
  EXPECT_TRUE(others_plain);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), marks_clicked);
  EXPECT_EQ((std::vector<int>{0, 1, 1, 1, 1}), marks_inverted);
  ASSERT_EQ(5u, tips.size());
  EXPECT_NE(std::string::npos, tips[0].find("Archivo de comparación")) << tips[0];
  // The line break is part of what is looked for: the tooltip has the file's name on its first
  // line and the text from RowTip after it.
  EXPECT_NE(std::string::npos, tips[1].find("\nno es un archivo de registros: es un directorio")) << tips[1];
  EXPECT_NE(std::string::npos, tips[2].find("\nno es un archivo de registros")) << tips[2];
  EXPECT_NE(std::string::npos, tips[3].find("\nFormato actual, 1 registro")) << tips[3];
  EXPECT_NE(std::string::npos, tips[4].find("\nFormato anterior, 2 registros")) << tips[4];
}

// The files are read on a thread of their own: a file that another program
// holds locked keeps its row "being read", and the window answers meanwhile.
TEST_F(SelectionWindowTest, AFileThatTakesLongToReadNeverHoldsTheWindowUp) {
  testsupport::WriteRecords<records::AMN>(dir.file("amn01002.dat"), {testsupport::Cleared<records::AMN>()});
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("amn01002.dat").c_str(), &other));
  // An exclusive transaction keeps SQLite's other connections from reading the file, so the
  // reader's thread cannot finish DescribeFile until the rollback.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  std::string while_locked, after;
  // Neither 0 nor 1, so a step that did not run cannot be taken for a row without a mark.
  int marks_while_locked = -1;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); }).Then([&] {
      // That this step runs at all shows that the listing came back while its file was still
      // locked.
      while_locked = List()->model()->index(0, 0).data(Qt::ToolTipRole).toString().toStdString();
      PressSpaceOnRow(1);  // the window takes input meanwhile
      marks_while_locked = Marks()[0];
      // Nothing was written under the transaction, so ending it gives up the lock and leaves the
      // one record as it was.
      sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
      // The wait has to go on handling the window's events, and allows up to 15 seconds for the
      // reader to get at the file after the lock is gone.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return !List()->model()->index(0, 0).data(Qt::ToolTipRole).toString().contains("Leyendo"); }, 15000));
      after = List()->model()->index(0, 0).data(Qt::ToolTipRole).toString().toStdString();
      Press(control::kCancel);
    });
  });
  sqlite3_close(other);
  EXPECT_EQ("amn01002.dat\nLeyendo el archivo…", while_locked);
  EXPECT_EQ(1, marks_while_locked);
  EXPECT_EQ("amn01002.dat\nFormato actual, 1 registro", after);
}

TEST_F(SelectionWindowTest, APathToADirectoryListsItsFilesAndOneThatIsNotThereSaysSo) {
  std::filesystem::create_directory(dir.file("otra"));
  std::ofstream(dir.file("otra/amn01002.dat")) << "";
  std::ofstream(dir.file("otra/notas.txt")) << "";
  // One path as typed and what must come of it. The empty_text is compared only where listed is
  // empty, so the cases that find a file leave it blank.
  struct Case {
    std::string typed;
    std::string entry_after;
    std::vector<std::string> listed;
    std::string empty_text;
  };
  // The first two differ by the final slash and must give the same mask: ListDirectory adds "/"
  // only where it is lacking, then the pattern. The third has no directory and the fourth no
  // match, which must read differently. The third's message shows a slash after the name because
  // DirectoryPartOf keeps it.
  const Case cases[] = {
      {dir.file("otra"), dir.file("otra") + "/am*.dat", {"amn01002.dat"}, ""},
      {dir.file("otra") + "/", dir.file("otra") + "/am*.dat", {"amn01002.dat"}, ""},
      {dir.file("nada") + "/am*.dat",
       dir.file("nada") + "/am*.dat",
       {},
       "La carpeta " + dir.file("nada") + "/ no existe"},
      {dir.file("otra") + "/x*.dat",
       dir.file("otra") + "/x*.dat",
       {},
       "Ningún archivo coincide con " + dir.file("otra") + "/x*.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string entry_after, empty_text;
    std::vector<std::string> listed;
    // Each case is a call of its own, so no rows or mask are left from the case before.
    Call([&](UserSteps& steps) {
      steps
          .Then([&] {
            Entry()->selectAll();
            QTest::keyClicks(Entry(), QString::fromStdString(c.typed));
            QTest::keyClick(Entry(), Qt::Key_Return);
          })
          .Then([&] {
            entry_after = Entry()->text().toStdString();
            listed = Column(1);
            // Asked of the source itself while the call is still running, before Cancelar ends it.
            empty_text = procedure->list_source->EmptyText();
            Press(control::kCancel);
          });
    });
    EXPECT_EQ(c.entry_after, entry_after);
    EXPECT_EQ(c.listed, listed);
    if (c.listed.empty()) {
      EXPECT_EQ(c.empty_text, empty_text);
    }
  }
}

// Alt with the underlined letter presses a button, the texts otherwise the
// window's own; Return in the list marks the current row, as Space does.
TEST_F(SelectionWindowTest, MnemonicsPressTheButtonsAndReturnInTheListMarks) {
  MakeEntries();
  std::vector<QString> texts;
  std::vector<int> marks, marks_after_return;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          ASSERT_TRUE(QTest::qWaitForWindowActive(Window().widget()));
          // The texts carry "&" before the letter to underline, which Qt takes out when drawing.
          // The definition gives the letter separately as the mnemonic.
          for (int b : {control::kCancel, control::kUnmark, control::kInvert, control::kProcess})
            texts.push_back(Button(b)->text());
          texts.push_back(Check()->text());
          bool clicked = false;
          QObject::connect(Button(control::kInvert), &QPushButton::clicked, [&clicked] { clicked = true; });
          QTest::keyClick(Window().widget(), Qt::Key_I, Qt::AltModifier);
          // A mnemonic shows the button pressed for a moment before it clicks.
          EXPECT_TRUE(QTest::qWaitFor([&clicked] { return clicked; }, 5000));
        })
        .Then([&] {
          marks = Marks();
          List()->setFocus(Qt::TabFocusReason);
          // Index 1 is row 2. The inversion has marked every row by now, so Return takes this
          // one's mark off.
          List()->setCurrentIndex(List()->model()->index(1, 0));
          QTest::keyClick(List(), Qt::Key_Return);
          marks_after_return = Marks();
          // Tries Cancelar's letter and at the same time ends the call, which would otherwise go
          // on waiting for events.
          QTest::keyClick(Window().widget(), Qt::Key_C, Qt::AltModifier);
        });
  });
  EXPECT_EQ((std::vector<QString>{"&Cancelar", "&Desmarcar", "&Invertir Marcas", "&Procesar Marcados",
                                  "&Autoliquidacion Anterior"}),
            texts);
  // All four are marked because none had a mark before and AMP.dat is not among these entries.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), marks);
  EXPECT_EQ((std::vector<int>{1, 0, 1, 1}), marks_after_return);
}

// Works on the source alone, with no window. Listed is not called, so the source does not take its
// rows as coming from the data directory and the row can be marked.
TEST(DirectoryListSource, ReadingTheRowsIsNoChange) {
  platform::MemoryQueue<records::DirectoryRow> queue;
  queue.buffer().qma.NAME = "amn01002.dat";
  queue.Add();
  // The constructor takes references to arrays of exactly 255 characters, so a string literal
  // would not do. One array serves as both the mask and the data directory.
  char mask[255] = "/d/am*.dat";
  DirectoryListSource source(queue, mask, mask);
  const std::uint64_t version = source.Version();
  EXPECT_EQ(0, source.CellAt(1, 6).number);
  EXPECT_EQ("", source.CellAt(1, 1).text);  // the whole name, none given here
  // CellAt reads through a const view of the queue. Were it to use the mutable at, this number
  // would have moved and the list would repaint for having been read.
  EXPECT_EQ(version, source.Version());
  source.ToggleMark(1);
  // ToggleMark takes the row from the mutable queue, and that is what counts as a change and lets
  // the list know it has to paint.
  EXPECT_NE(version, source.Version());
  EXPECT_EQ(1, source.CellAt(1, 6).number);
}

TEST_F(SelectionWindowTest, TheProgressStepRepaintsOnlyWhatChangedAtOnce) {
  MakeEntries();
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); }).Then([&] {
      // Lets the paints still due from the listing happen first, so that they are not counted.
      QCoreApplication::processEvents();
      PaintCounter counter;
      for (int n = 1; n <= 11; ++n) counter.Watch(Window().control_widget(n));
      // A Qt view draws its rows on its viewport, a separate widget, so watching the list alone
      // would miss them.
      counter.Watch(List()->viewport());
      procedure->LOC_TOTAL = 400;
      procedure->LOC_CONTADOR = 0;
      // With a total of 400 a percent takes four steps. The other three leave the bar's value as
      // it is and must not paint it, which gives 1 + 100 paints for the 400 steps.
      for (int i = 0; i < 400; ++i) procedure->ProgressStep();
      EXPECT_EQ(100, Control<QProgressBar>(control::kProgress)->value());
      // From 42 to 0, then once a percent.
      EXPECT_EQ(101, counter.paints[Window().control_widget(control::kProgress)]);
      // The counter has an entry for each watched widget that was painted, so a single entry means
      // the progress bar and nothing else.
      EXPECT_EQ(1u, counter.paints.size());  // nothing else was painted
      Press(control::kCancel);
    });
  });
}

TEST_F(SelectionWindowTest, TheLayoutKeepsTheControlsApartAndAScreenshotIsWritten) {
  MakeEntries();
  // A size of six digits, to have a wide number in the size column.
  std::ofstream(dir.file("amn02002.dat")) << std::string(123456, 'x');
  SetModified(dir.file("amn02002.dat"), 2005, 1, 31, 9, 5, 0);
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); }).Then([&] {
      // Row 4 is the new amn02002.dat, after the names with "-" and before amv01002.dat. Its mark
      // puts a highlighted row in the picture.
      PressSpaceOnRow(4);
      QWidget* top = Window().widget();
      // Every control inside the window, and no two on top of each other.
      std::vector<std::pair<int, QRect>> placed;
      for (int n = 1; n <= 11; ++n) placed.emplace_back(n, Window().control_widget(n)->geometry());
      for (const auto& [n, r] : placed) {
        EXPECT_TRUE(top->rect().contains(r)) << "control " << n;
        for (const auto& [m, s] : placed) {
          // Takes each pair once and keeps a control from being compared with itself.
          if (m > n) {
            EXPECT_FALSE(r.intersects(s)) << "controls " << n << " and " << m;
          }
        }
      }
      // The columns at their widths, each wide enough for what it shows.
      const QHeaderView* header = List()->header();
      // The widths from kListFormat. They are in the window's own units and the header's are in
      // pixels, so both are divided by the first column before comparing: the second should be
      // about 44 / 57 = 0.77 of it.
      const int widths[] = {57, 44, 38, 57, 25, 12};
      for (int c = 0; c < 6; ++c) {
        EXPECT_NEAR(widths[c] * 1.0 / widths[0], header->sectionSize(c) * 1.0 / header->sectionSize(0), 0.05) << c;
      }
      const QFontMetrics metrics(List()->font());
      // The widest texts expected have to fit in the pixels of the font in use, which the
      // comparison of proportions above does not show.
      EXPECT_LT(metrics.horizontalAdvance("31.12.2004"), header->sectionSize(1));
      EXPECT_LT(metrics.horizontalAdvance("17.30.05"), header->sectionSize(2));
      EXPECT_LT(metrics.horizontalAdvance("Procesar Marcados"), Button(control::kProcess)->width());

      const QString path = QStringLiteral(AMPGEN_SCREENSHOT_DIR "/selection-window.png");
      // Removed first, so that a picture from an earlier run cannot pass for this one.
      QFile::remove(path);
      EXPECT_TRUE(toolkit::qt::testing::SaveScreenshot(top, path));
      EXPECT_GT(QFileInfo(path).size(), 1000);
      Press(control::kCancel);
    });
  });
}

}  // namespace
}  // namespace ampgen
