// The Qt toolkit on its own, offscreen, with a window of every kind of
// control bound to test variables.
#include "platform/toolkit/qt/qt_toolkit.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstring>
#include <map>
#include <thread>

#include "platform/toolkit/qt/dialog_units.h"
#include "platform/toolkit/qt/qt_test_driver.h"
#include "platform/toolkit/qt/qt_window.h"

namespace toolkit::qt {
namespace {

using testing::PaintCounter;

// Rows of a name and a mark.
class Rows final : public ListSource {
 public:
  struct Row {
    std::string name;
    int mark = 0;
  };
  std::vector<Row> rows;
  std::uint64_t version = 0;

  int RowCount() const override { return static_cast<int>(rows.size()); }
  // Rows count from 1 here, while the model's rows count from 0, so model row 1 asks for row 2 and
  // gets "dos". A row out of range throws from at(). Column 1 is the name; any other column is the
  // mark as a number.
  Cell CellAt(int row, int column) const override {
    const Row& r = rows.at(static_cast<std::size_t>(row - 1));
    return column == 1 ? Cell{r.name, 0} : Cell{{}, r.mark};
  }
  // A mark of 1 becomes 0 and anything else becomes 1. The version goes up with the change; tests
  // that edit rows directly raise it by hand.
  void ToggleMark(int row) override {
    auto& mark = rows.at(static_cast<std::size_t>(row - 1)).mark;
    mark = mark == 1 ? 0 : 1;
    ++version;
  }
  std::uint64_t Version() const override { return version; }
};

// The variables live in the fixture and the windows point straight at them, so a window has to be
// gone before the fixture is. Windows held as locals of a test body keep to that.
class QtToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string refusal;
    tk = QtToolkit::ForCallingThread(refusal);
    // A fatal failure here keeps the test body from running, so the tests can use tk without
    // checking it.
    ASSERT_NE(nullptr, tk) << refusal;
    rows.rows = {{"uno", 0}, {"dos", 1}, {"tres", 0}};
  }

  WindowDefinition Definition() const {
    WindowDefinition w;
    w.title = "Prueba";
    w.width = 200;
    w.height = 150;
    w.font_face = "Arial";
    w.font_size = 8;
    w.help_keyword = "~Ayuda_de_Prueba";
    w.help_text = "Texto de ayuda.";
    // Numbers follow the order of the calls, starting at 1, and the bindings and tests use those
    // numbers: a control inserted in the middle shifts all that come after it. The returned
    // reference points into the vector and may dangle after the next add, so finish with it first.
    auto add = [&w](ControlKind kind, std::string name, std::string label, Geometry at) -> ControlDefinition& {
      ControlDefinition c;
      c.number = static_cast<int>(w.controls.size()) + 1;
      c.kind = kind;
      c.name = std::move(name);
      c.text = std::move(label);
      c.at = at;
      w.controls.push_back(c);
      return w.controls.back();
    };
    add(ControlKind::kCheckBox, "?CHECK", "Casilla", {10, 5, kAuto, kAuto}).hint = "Una casilla";
    // Has to stand directly before its entry, because the window makes the control that follows a
    // prompt its buddy.
    add(ControlKind::kPrompt, "?ENTRY:PROMPT", "Texto:", {10, 20, kAuto, kAuto});
    add(ControlKind::kEntry, "?ENTRY", "", {50, 20, kAuto, 10}).picture = "@s10";
    add(ControlKind::kProgress, "?PROGRESS", "", {10, 35, 80, 8});
    add(ControlKind::kText, "?TEXT", "", {100, 35, kAuto, kAuto}).picture = "@s8";
    add(ControlKind::kString, "?STRING", "Fijo", {10, 47, kAuto, kAuto}).font_weight = 700;
    auto& list = add(ControlKind::kList, "?LIST", "", {10, 58, 180, 60});
    // The widths 80 and 20 make 100 units in a list 180 wide. That leaves room for the frame and
    // the scroll bar, so the columns are not scaled down and the placement test can expect their
    // exact sizes.
    list.list_format = "80L|M~Nombre~@s20@20L|M~M~@n3@";
    list.mark_column = 2;
    add(ControlKind::kButton, "?OK", "Aceptar", {10, 125, 40, 13});
    add(ControlKind::kButton, "?OTHER", "Otro botón", {60, 125, kAuto, 13});
    return w;
  }

  // Controls 2, 6, 8 and 9 get no binding: their texts come from the definition and Display passes
  // over them. The cast gives the tests what the general window type lacks, such as
  // control_widget.
  std::unique_ptr<QtWindow> MakeWindow() {
    auto w =
        tk->CreateWindow(Definition(), {Binding::Byte(1, check), Binding::String(3, entry), Binding::Int32(4, progress),
                                        Binding::String(5, text), Binding::List(7, rows)});
    return std::unique_ptr<QtWindow>(static_cast<QtWindow*>(w.release()));
  }

  // Null when the control is of another widget type, or when no control has the number.
  template <class T>
  T* Control(QtWindow& w, int number) {
    return dynamic_cast<T*>(w.control_widget(number));
  }

  // With an empty queue NextEvent runs an event loop, so an event that never comes makes the test
  // hang instead of fail. The starting value, an alert key with control -1, is one the window
  // never queues; it stays in place if NextEvent returns false.
  Event Next(QtWindow& w) {
    Event e{EventKind::kAlertKey, -1};
    EXPECT_TRUE(w.NextEvent(e));
    return e;
  }

  // Opens the window and takes its opened event.
  void OpenAndShow(QtWindow& w) {
    // Open queues the opened event itself, so Next returns without waiting. Display then fills the
    // controls, which have shown nothing yet, and Select puts the focus on the check box, where
    // several tests start.
    w.Open();
    const Event e = Next(w);
    EXPECT_EQ(EventKind::kOpenWindow, e.kind);
    w.Display();
    w.Select(1);
    // Until the window is active the application has no focus widget, and the tests on Tab and
    // focus depend on one.
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.widget()));
  }

  QtToolkit* tk = nullptr;
  std::uint8_t check = 0;
  // Twelve bytes hold 11 of text and the terminator, which is the limit the typing and rejection
  // tests run into.
  char entry[12] = "inicial";
  std::int32_t progress = 30;
  char text[30] = "/datos/amn01002.dat";
  Rows rows;
};

TEST_F(QtToolkitTest, PlacesTheControlsInDialogUnitsOfTheWindowFont) {
  auto w = MakeWindow();
  const QFont font = w->widget()->font();
  const QString family = QFontInfo(font).family();
  // Liberation Sans has the same metrics as Arial and stands in for it where Arial is not
  // installed.
  EXPECT_TRUE(family == "Arial" || family == "Liberation Sans") << family.toStdString();
  EXPECT_EQ(8, font.pointSize());
  const DialogUnits du(font);
  const QFontMetricsF metrics(font);
  EXPECT_NEAR(metrics.height() / 8.0, du.y_unit(), 1e-9);
  EXPECT_GT(du.x_unit(), 0.8);
  EXPECT_LT(du.x_unit(), 2.5);
  EXPECT_EQ(QSize(du.X(200), du.Y(150)), w->widget()->size());
  EXPECT_EQ(QRect(du.X(10), du.Y(58), du.X(180), du.Y(60)), w->control_widget(7)->geometry());
  EXPECT_EQ(QRect(du.X(10), du.Y(125), du.X(40), du.Y(13)), w->control_widget(8)->geometry());
  // The entry gives its height and leaves its width automatic; each is worked out on its own.
  EXPECT_EQ(du.Y(10), w->control_widget(3)->height());
  // Automatic sizes fit the contents, and stay inside the window.
  auto* other = Control<QPushButton>(*w, 9);
  // The window adds padding to the width of the text, so the button may be wider than its text but
  // not narrower.
  EXPECT_GE(other->width(), QFontMetrics(other->font()).horizontalAdvance(other->text()));
  for (int n = 1; n <= 9; ++n) EXPECT_TRUE(w->widget()->rect().contains(w->control_widget(n)->geometry())) << n;
  EXPECT_EQ("Una casilla", w->control_widget(1)->toolTip().toStdString());
  EXPECT_TRUE(Control<QLabel>(*w, 6)->font().bold());
  EXPECT_EQ(w->control_widget(3), Control<QLabel>(*w, 2)->buddy());
  auto* header = Control<QTreeView>(*w, 7)->header();
  EXPECT_EQ(du.X(80), header->sectionSize(0));
  EXPECT_EQ(du.X(20), header->sectionSize(1));
  EXPECT_EQ(QHeaderView::Interactive, header->sectionResizeMode(0));
}

TEST_F(QtToolkitTest, ShowsTheVariablesAndTheListThroughItsPictures) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  EXPECT_FALSE(Control<QCheckBox>(*w, 1)->isChecked());
  EXPECT_EQ("inicial", Control<QLineEdit>(*w, 3)->text().toStdString());
  EXPECT_EQ(30, Control<QProgressBar>(*w, 4)->value());
  // The first eight characters of "/datos/amn01002.dat".
  EXPECT_EQ("/datos/a", Control<QLabel>(*w, 5)->text().toStdString());  // @s8
  const QAbstractItemModel* model = Control<QTreeView>(*w, 7)->model();
  ASSERT_EQ(3, model->rowCount());
  EXPECT_EQ("dos", model->index(1, 0).data().toString().toStdString());
  EXPECT_EQ("1", model->index(1, 1).data().toString().toStdString());
  EXPECT_EQ("Nombre", model->headerData(0, Qt::Horizontal).toString().toStdString());
  EXPECT_EQ(w->control_widget(1), QApplication::focusWidget());

  check = 1;
  // The copy takes five bytes with its terminator, so the "al" of "inicial" stays behind it. The
  // window compares the whole buffer to find a change, but shows the text only up to the first
  // zero byte.
  std::strcpy(entry, "año");
  progress = 250;  // beyond the range: shown full
  std::strcpy(text, "corto");
  rows.rows.push_back({"cuatro", 0});
  ++rows.version;
  w->Display();
  EXPECT_TRUE(Control<QCheckBox>(*w, 1)->isChecked());
  EXPECT_EQ(QString::fromUtf8("año"), Control<QLineEdit>(*w, 3)->text());
  EXPECT_EQ(100, Control<QProgressBar>(*w, 4)->value());
  EXPECT_EQ("corto", Control<QLabel>(*w, 5)->text().toStdString());
  // The model fetched before the change is still the one in use: a refresh updates it in place.
  EXPECT_EQ(4, model->rowCount());
}

TEST_F(QtToolkitTest, DisplayRepaintsOnlyWhatChangedAtOnceAndDispatchesNothing) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  QCoreApplication::processEvents();  // let the first paint happen
  PaintCounter counter;
  for (int n = 1; n <= 9; ++n) counter.Watch(w->control_widget(n));
  // A list paints its rows on the viewport, a widget of its own, so watching the list alone would
  // miss them.
  counter.Watch(Control<QTreeView>(*w, 7)->viewport());
  bool dispatched = false;
  // A timer of zero fires as soon as events are dispatched, so the flag still being false at the
  // end shows that no Display call ran the event loop. Display does so only while the window is
  // busy.
  QTimer::singleShot(0, [&dispatched] { dispatched = true; });

  for (int i = 0; i < 1000; ++i) w->Display();  // nothing changed
  EXPECT_EQ(0, counter.total());

  progress = 31;
  w->Display();
  // The bar's updates are switched off while its value is set, so its own repaint does not add to
  // the one Display makes.
  EXPECT_EQ(1, counter.paints[w->control_widget(4)]);  // painted within the call
  EXPECT_EQ(1, counter.total());

  rows.rows[0].mark = 1;
  ++rows.version;
  w->Display();
  EXPECT_EQ(1, counter.paints[Control<QTreeView>(*w, 7)->viewport()]);
  EXPECT_EQ("1", Control<QTreeView>(*w, 7)->model()->index(0, 1).data().toString().toStdString());
  // One paint for the progress bar and one for the list's viewport; no other control was touched.
  EXPECT_EQ(2, counter.total());
  EXPECT_FALSE(dispatched);
}

TEST_F(QtToolkitTest, ReportsClicksAndConfirmedEntriesAsAcceptedAndStoresThem) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  QTest::mouseClick(Control<QPushButton>(*w, 8), Qt::LeftButton);
  Event e = Next(*w);
  EXPECT_EQ(EventKind::kAccepted, e.kind);
  EXPECT_EQ(8, e.control);

  QTest::keyClick(Control<QCheckBox>(*w, 1), Qt::Key_Space);
  e = Next(*w);
  EXPECT_EQ(EventKind::kAccepted, e.kind);
  EXPECT_EQ(1, e.control);
  // The variable is written before the event is queued, so the program finds the new value when it
  // takes the event.
  EXPECT_EQ(1, check);

  auto* line = Control<QLineEdit>(*w, 3);
  line->setFocus();
  line->selectAll();
  testing::TypeText(line, QString::fromUtf8("ñandú"));
  // The input watcher takes Return before the entry sees it, stores the text and clears the
  // modified mark. Without that, leaving the entry later would confirm the same text again.
  QTest::keyClick(line, Qt::Key_Return);
  e = Next(*w);
  EXPECT_EQ(EventKind::kAccepted, e.kind);
  EXPECT_EQ(3, e.control);
  EXPECT_STREQ("ñandú", entry);  // UTF-8, 7 bytes

  // Leaving the entry with a change confirms it too; without one it does not.
  QTest::keyClicks(line, "x");
  // The reason matters: focus lost to another window or to a popup does not confirm an entry.
  Control<QCheckBox>(*w, 1)->setFocus(Qt::TabFocusReason);
  e = Next(*w);
  EXPECT_EQ(EventKind::kAccepted, e.kind);
  EXPECT_EQ(3, e.control);
  EXPECT_STREQ("ñandúx", entry);
  line->setFocus(Qt::TabFocusReason);
  Control<QCheckBox>(*w, 1)->setFocus(Qt::TabFocusReason);
  // Leaving the unmodified entry queued nothing, so this click has to be the next event. A stray
  // confirmation would come first, with control 3.
  QTest::mouseClick(Control<QPushButton>(*w, 9), Qt::LeftButton);
  EXPECT_EQ(9, Next(*w).control);
}

TEST_F(QtToolkitTest, TypingStopsAtWhatFitsTheVariableAndThePicture) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  auto* line = Control<QLineEdit>(*w, 3);
  line->setFocus();
  line->selectAll();
  QTest::keyClicks(line, "once letras");  // 11 characters: more than @s10
  // The validator refuses the eleventh character, and the ten before it stay.
  EXPECT_EQ("once letra", line->text().toStdString());
  line->selectAll();
  testing::TypeText(line,
                    QString::fromUtf8("ññññññ"));  // 6 characters, but 12 bytes: more than the 11 the variable holds
  // Five characters are 10 bytes and fit in 11; a sixth would make 12.
  EXPECT_EQ("ñññññ", line->text().toStdString());
  QTest::keyClick(line, Qt::Key_Return);
  const Event e = Next(*w);
  EXPECT_EQ(EventKind::kAccepted, e.kind);
  EXPECT_STREQ("ñññññ", entry);
}

TEST_F(QtToolkitTest, RejectsWhatDoesNotFitTheVariableOrThePictureUntilRedisplayed) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  auto* line = Control<QLineEdit>(*w, 3);
  line->setFocus();
  // Text set from code gets past the validator, so the check made on accepting has to catch it. It
  // does not count as modified either, so leaving the entry would not confirm it, but Return does.
  line->setText("once letras");  // pasted past the limit: 11 characters, more than @s10
  QTest::keyClick(line, Qt::Key_Return);
  Event e = Next(*w);
  EXPECT_EQ(EventKind::kRejected, e.kind);
  EXPECT_EQ(3, e.control);
  EXPECT_STREQ("inicial", entry);
  EXPECT_EQ("once letras", line->text().toStdString());
  // Naming the control forces the refresh. A plain Display would leave the rejected text standing,
  // because the variable is unchanged and setText, unlike typing, does not tell the window that
  // the entry differs from it.
  w->Display(3);
  EXPECT_EQ("inicial", line->text().toStdString());

  line->setText(QString::fromUtf8("ññññññ"));  // 6 characters, but 12 bytes: more than the 11 the variable holds
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_EQ(EventKind::kRejected, Next(*w).kind);
  EXPECT_STREQ("inicial", entry);

  // Typing that is neither accepted nor rejected goes at the next redisplay.
  w->Display(3);
  QTest::keyClicks(line, "zz");
  // Here the plain Display is enough: each typed key marks the entry as no longer showing its
  // variable, so it is filled again although the variable is the same.
  w->Display();
  EXPECT_EQ("inicial", line->text().toStdString());
}

TEST_F(QtToolkitTest, TheCloseControlAsksAndAPostedCloseEndsTheLoop) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  w->widget()->close();  // the window's own close control
  // The close event is ignored and only queues a request; the window stays until the program calls
  // Close.
  EXPECT_TRUE(w->widget()->isVisible());
  Event e = Next(*w);
  EXPECT_EQ(EventKind::kCloseWindow, e.kind);
  // Once a close has been handed over, NextEvent returns false at once, without waiting, and
  // leaves the event as it was.
  EXPECT_FALSE(w->NextEvent(e));
  w->Close();
  EXPECT_FALSE(w->widget()->isVisible());

  auto again = MakeWindow();
  OpenAndShow(*again);
  again->PostClose();
  EXPECT_EQ(EventKind::kCloseWindow, Next(*again).kind);
  EXPECT_FALSE(again->NextEvent(e));
}

TEST_F(QtToolkitTest, AutocloseClosesRightAfterOpening) {
  // Open reads the variable, so it is set before that call and removed right after, to keep it
  // from the windows of later tests.
  qputenv("AMPGEN_AUTOCLOSE", "1");
  auto w = MakeWindow();
  w->Open();
  qunsetenv("AMPGEN_AUTOCLOSE");
  EXPECT_EQ(EventKind::kOpenWindow, Next(*w).kind);
  // Open only sets a timer of zero for this close. The queue is empty after the opened event, so
  // NextEvent runs its loop, where the timer fires and posts the close.
  EXPECT_EQ(EventKind::kCloseWindow, Next(*w).kind);
}

TEST_F(QtToolkitTest, TheAlertKeyIsAnEventAndTheLastKeyCodeIsKept) {
  auto w = MakeWindow();
  w->RegisterAlertKey(0x047B);
  OpenAndShow(*w);
  QTest::keyClick(w->control_widget(1), Qt::Key_F12, Qt::AltModifier);
  const Event e = Next(*w);
  EXPECT_EQ(EventKind::kAlertKey, e.kind);
  EXPECT_EQ(0x047B, tk->LastKeyCode());
  QTest::keyClick(w->control_widget(1), Qt::Key_A, Qt::ControlModifier);
  // Ctrl+A is not registered, so it queues no event, but its code is kept all the same.
  EXPECT_EQ(0x0241, tk->LastKeyCode());
  QTest::mouseClick(w->control_widget(6), Qt::RightButton);
  // A mouse press replaces the last key code too, even on a label that does nothing with it.
  EXPECT_EQ(2, tk->LastKeyCode());
  // The code is kept in the toolkit, which outlives this window, so it is cleared for the tests
  // that follow.
  tk->SetLastKeyCode(0);
}

TEST_F(QtToolkitTest, SpaceADoubleClickAndAClickOnTheMarkColumnToggleTheMark) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  auto* view = Control<QTreeView>(*w, 7);
  const QAbstractItemModel* model = view->model();
  view->setFocus(Qt::TabFocusReason);
  view->setCurrentIndex(model->index(0, 0));
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(1, rows.rows[0].mark);
  EXPECT_EQ("1", model->index(0, 1).data().toString().toStdString());
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(0, rows.rows[0].mark);

  // visualRect answers in coordinates of the viewport, so the clicks are sent there and not to the
  // list.
  const QPoint name_of_third = view->visualRect(model->index(2, 0)).center();
  testing::DoubleClick(view->viewport(), name_of_third);
  EXPECT_EQ(1, rows.rows[2].mark);
  const QPoint mark_of_second = view->visualRect(model->index(1, 1)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark_of_second);
  EXPECT_EQ(0, rows.rows[1].mark);
  // Besides selecting, this click makes the window forget the last press on the mark column.
  // Without it, the double click below could count as the rest of the click on the same cell just
  // above, and its first press would not toggle.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, name_of_third);
  EXPECT_EQ(1, rows.rows[2].mark);  // a single click elsewhere only selects
  // A double click on the mark column toggles once too: its second click
  // comes as a press and a double click.
  testing::DoubleClick(view->viewport(), mark_of_second);
  EXPECT_EQ(1, rows.rows[1].mark);
  // ... also where the platform sends no second press.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, name_of_third);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark_of_second);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, mark_of_second);
  // The first press took the mark from 1 to 0 and the double click after it added nothing.
  EXPECT_EQ(0, rows.rows[1].mark);
  // A click on the mark column makes the row's first cell current, not the narrow one clicked, so
  // the view has no reason to scroll.
  EXPECT_EQ(0, view->horizontalScrollBar()->value());  // no click scrolled the list sideways
}

TEST_F(QtToolkitTest, TabWalksTheControlsInTheOrderOfTheirNumbersAndLeavesTheList) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  std::vector<QWidget*> visited;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  // Starting at the check box, six Tabs pass the entry, the list and both buttons, wrap round to
  // the check box and reach the entry again. The prompt, the progress bar and the labels take no
  // focus and are skipped.
  EXPECT_EQ((std::vector<QWidget*>{w->control_widget(3), w->control_widget(7), w->control_widget(8),
                                   w->control_widget(9), w->control_widget(1), w->control_widget(3)}),
            visited);
}

TEST_F(QtToolkitTest, TheFocusComingBackIsAnEvent) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  QWidget other;
  other.setWindowTitle("Otra");
  other.show();
  QApplication::setActiveWindow(&other);
  // Only an activation that follows a deactivation is reported, which is why the other window has
  // to come first. Open clears that state, so opening reports nothing.
  QApplication::setActiveWindow(w->widget());
  const Event e = Next(*w);
  EXPECT_EQ(EventKind::kGainFocus, e.kind);
}

TEST_F(QtToolkitTest, F1ShowsTheWindowsHelp) {
  auto w = MakeWindow();
  OpenAndShow(*w);
  testing::MessageBoxSeen seen;
  testing::PressOnNextMessageBox("Aceptar", seen);
  QTest::keyClick(w->control_widget(1), Qt::Key_F1);
  // The help box is opened without blocking, so the key click returns before the box is answered.
  // The wait gives up after 500 rounds of 10 ms, about five seconds.
  for (int i = 0; i < 500 && !seen.found; ++i) QTest::qWait(10);
  ASSERT_TRUE(seen.found);
  EXPECT_EQ("Ayuda: Prueba", seen.caption.toStdString());
  EXPECT_EQ("Texto de ayuda.", seen.text.toStdString());
}

TEST_F(QtToolkitTest, MessagesAskSiOrNoAndAnswerOneOrFour) {
  testing::MessageBoxSeen seen;
  // The press is arranged beforehand because Message returns only with the answer, when it would
  // be too late to give one.
  testing::PressOnNextMessageBox("No", seen);
  EXPECT_EQ(kButtonNegative, tk->Message("¿Borrar el archivo?", "Atención", Icon::kExclamation, kButtonSetYesNo));
  ASSERT_TRUE(seen.found);
  EXPECT_EQ("Atención", seen.caption.toStdString());
  EXPECT_EQ("¿Borrar el archivo?", seen.text.toStdString());
  EXPECT_EQ(QMessageBox::Warning, seen.icon);
  EXPECT_TRUE(seen.buttons.contains(QString::fromUtf8("Sí")) && seen.buttons.contains("No") &&
              seen.buttons.size() == 2);

  testing::PressOnNextMessageBox("Sí", seen);
  EXPECT_EQ(kButtonAffirmative, tk->Message("¿Seguro?", "Atención", Icon::kExclamation, kButtonSetYesNo));

  testing::PressOnNextMessageBox("Aceptar", seen);
  EXPECT_EQ(kButtonAffirmative, tk->Message("Vacío", "Aviso", Icon::kAsterisk, kButtonSetDefault));
  EXPECT_EQ(QMessageBox::Information, seen.icon);
  EXPECT_EQ(QStringList{"Aceptar"}, seen.buttons);
}

TEST_F(QtToolkitTest, TheStopFacilityShowsTheTextAndReturns) {
  testing::MessageBoxSeen seen;
  testing::PressOnNextMessageBox("Aceptar", seen);
  tk->Stop("no hay fila 3 en la lista");
  ASSERT_TRUE(seen.found);
  EXPECT_EQ("no hay fila 3 en la lista", seen.text.toStdString());
  EXPECT_EQ(QMessageBox::Critical, seen.icon);

  testing::PressOnNextMessageBox("Aceptar", seen);
  tk->RunTimeError(411);
  EXPECT_EQ("Error de ejecución 411", seen.text.toStdString());

  // Off the application's thread nothing can be shown: standard error has it.
  ::testing::internal::CaptureStderr();
  // Joining first makes sure the text has been written before the captured output is read.
  std::thread([] { ReportStop("desde otro hilo"); }).join();
  EXPECT_EQ("desde otro hilo\n", ::testing::internal::GetCapturedStderr());
}

TEST_F(QtToolkitTest, ACallFromAnotherThreadIsRefused) {
  std::string refusal;
  // Starts out non-null, so that finding null afterwards proves the call on the other thread
  // returned it.
  QtToolkit* other = tk;
  ::testing::internal::CaptureStderr();
  std::thread([&] { other = QtToolkit::ForCallingThread(refusal); }).join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, other);
  EXPECT_NE(std::string::npos, refusal.find("hilo")) << refusal;
  // The reason handed back to the caller is also written to standard error, as a line of its own.
  EXPECT_EQ(refusal + "\n", err);
  EXPECT_EQ(tk, QtToolkit::ForCallingThread(refusal));  // this thread still has it
}

}  // namespace
}  // namespace toolkit::qt
