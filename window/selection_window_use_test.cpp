// The selection window as a payroll clerk uses it, offscreen, through real
// calls of the procedure: what Return and Escape do to the comparison file,
// input during a run, the window after a run, the empty list, the marks,
// the keyboard, the help, the message boxes, and names beyond ASCII.
#include <gtest/gtest.h>

#include <libintl.h>
#include <QAbstractItemModel>
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "consolidation/batch_test_fixture.h"
#include "tests/support/spanish_locale.h"
#include "window/window_call_fixture.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;
using toolkit::qt::testing::MessageBoxSeenAt;
using toolkit::qt::testing::PressOnMessageBoxes;

// Compared exactly in two places: the caption of a message box that has none of its own, and the
// window title under both locales. The missing accent is part of the expected text.
const QString kTitle = QStringLiteral("Archivos de Autoliquidacion");

class WindowUseTest : public WindowCallTest {
 protected:
  // GLO_INPUT and GLO_TREG are globals that survive from one test to the next, so they are cleared
  // after the base fixture is ready. The last test reads GLO_INPUT back and must not find another
  // test's value.
  void SetUp() override {
    WindowCallTest::SetUp();
    records::ZAssign(GLO_INPUT, "");
    GLO_TREG = 0;
  }

  // Reads AMP.dat through AMP_LLAVE, so the result comes in key order, not in the order of
  // writing. A cleared row shows as an empty string and sorts first, which is how the tests
  // recognise a row left from before a run.
  std::vector<std::string> Documents() {
    std::vector<std::string> out;
    for (const auto& r : testsupport::ReadRecords<records::AMP>(dir.file("AMP.dat"), records::AMP_LLAVE))
      out.emplace_back(r.DOCTO_IDENT.trimmed());
    return out;
  }

  // Marks every listed row whose name starts with `prefix`.
  void MarkAll(const std::string& prefix) {
    // List rows count from 1 and the vector from Column(1) counts from 0, hence row - 1. With a
    // start position of 0, rfind can match at the very beginning and nowhere else; it heeds case,
    // so "amn" passes over AMP.dat.
    for (int row = 1; row <= List()->model()->rowCount(); ++row)
      if (Column(1)[static_cast<std::size_t>(row - 1)].rfind(prefix, 0) == 0) PressSpaceOnRow(row);
  }

  // Binary mode keeps the bytes exact, which matters because the caller cuts a database file at a
  // byte offset. A file that can't be opened gives an empty string.
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  QPoint CenterOf(int row, int column) {
    return List()->visualRect(List()->model()->index(row - 1, column - 1)).center();
  }
};

TEST_F(WindowUseTest, ReturnAndEscapeOnTheQuestionKeepTheComparisonFileWhichTheBoxSaysHoldsRows) {
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("1", 100)});
  WriteRecords<records::AMN>(dir.file("amn01003.dat"), {});
  // The cleared row is the witness: it comes from neither input file, so if it is still there at
  // the end, no answer emptied the file.
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::Cleared<records::AMP>()});
  std::vector<MessageBoxSeenAt> boxes, second_run;
  QRect window_at;
  QString window_font;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          MarkAll("amn");
          // Position and font are read while the window is open; the checks run after Call, when
          // the last step has already cancelled it.
          window_at = Window().widget()->frameGeometry();
          window_font = Window().widget()->font().family();
          // The question, the empty file, the summary.
          PressOnMessageBoxes({"<Return>", "Aceptar", "Aceptar"}, boxes);
          Press(control::kProcess);
        })
        .Then([&] {
          // The first run unmarked what it processed, so one file is marked again. Without the
          // empty amn01003.dat this run shows two boxes, the question and the summary.
          MarkAll("amn01002");
          PressOnMessageBoxes({"<Escape>", "Aceptar"}, second_run);
          Press(control::kProcess);
        })
        .Then([&] { Press(control::kCancel); });
  });
  // Three boxes from the first run and two from the second make five, in the order shown: 0
  // question, 1 empty file, 2 summary, 3 question, 4 summary.
  boxes.insert(boxes.end(), second_run.begin(), second_run.end());
  ASSERT_EQ(5u, boxes.size());
  const MessageBoxSeenAt& question = boxes[0];
  EXPECT_EQ("Existe Archivos Generados  - Los Borra?", question.text.toStdString());
  EXPECT_EQ("Generacion ", question.caption.toStdString());
  EXPECT_EQ(QMessageBox::Warning, question.icon);
  // The default button is what Return presses, so "No" as default is what makes a careless Return
  // keep the file.
  EXPECT_EQ((QStringList{"Sí", "No"}), question.buttons);
  EXPECT_EQ("No", question.default_button.toStdString());
  EXPECT_EQ(dir.file("AMP.dat") + " tiene 1 fila; se guardará una copia en AMP.dat.anterior",
            question.informative.toStdString());
  // Every box in the window's font, centred on it.
  for (const auto& box : boxes) {
    EXPECT_EQ(window_font, box.font_family);
    EXPECT_EQ(8, box.font_point_size);
    // The distance is the sum of the horizontal and vertical offsets; four pixels leave room for
    // rounding when the two sizes differ in parity.
    EXPECT_LE((box.geometry.center() - window_at.center()).manhattanLength(), 4) << box.text.toStdString();
  }
  // The message without a caption shows the window's title, not the program's name.
  EXPECT_EQ(kTitle, boxes[1].caption);
  EXPECT_EQ(0, boxes[1].text.indexOf("Autoliquidacion ")) << boxes[1].text.toStdString();
  EXPECT_EQ("Generacion ", boxes[2].caption.toStdString());
  EXPECT_EQ(0, boxes[2].text.indexOf("Proceso terminado.")) << boxes[2].text.toStdString();
  // One stale row plus the one added by the first run makes two, and the wording changes from "1
  // fila" to "2 filas".
  EXPECT_EQ(dir.file("AMP.dat") + " tiene 2 filas; se guardará una copia en AMP.dat.anterior",
            boxes[3].informative.toStdString());
  // Neither Return nor Escape emptied the file: the stale row is still there.
  EXPECT_EQ((std::vector<std::string>{"", "1"}), Documents());
}

TEST_F(WindowUseTest, InputDuringARunIsDroppedAndTheWindowThenShowsWhatTheRunLeft) {
  // A long data directory, so that the name of the file in hand would be cut off.
  const std::string deep = dir.with_slash() + std::string(70, 'd') + "/";
  std::filesystem::create_directory(deep);
  records::ZAssign(GLO_PATH, deep);
  std::vector<records::AMN> many;
  // Long enough that the window is redrawn several times while it is read,
  // however busy the machine.
  for (int i = 0; i < 20000; ++i) many.push_back(CurrentRecord(std::to_string(100000 + i), 100));
  WriteRecords<records::AMN>(deep + "amn01002.dat", {CurrentRecord("1", 100)});
  WriteRecords<records::AMN>(deep + "amn01003.dat", many);
  WriteRecords<records::AMN>(deep + "amn01004.dat", {CurrentRecord("2", 100)});
  WriteRecords<records::AMP>(deep + "AMP.dat", {testsupport::Cleared<records::AMP>()});

  std::vector<MessageBoxSeenAt> boxes;
  QString label_mid_run, tooltip_mid_run, bar_mid_run;
  int runs_started = 0;
  std::vector<std::string> marks_after;
  int bar_after = -1;
  QString bar_text_after;
  QMetaObject::Connection look;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          MarkAll("amn");
          QObject::connect(Button(control::kProcess), &QPushButton::clicked, [&] { ++runs_started; });
          // Mid-run: look at the window, click "Procesar Marcados" and press
          // Escape on it. The look is taken as the bar moves, which it does
          // during the run however fast the run is; a timer would wait for
          // the window's next round of events, which may come after the run.
          // The bar is refreshed before the name beside it, so the look sees
          // the name the display before left: the file in hand once the bar
          // has moved within it.
          auto* bar = Control<QProgressBar>(control::kProgress);
          look = QObject::connect(bar, &QProgressBar::valueChanged, [&, bar] {
            if (!label_mid_run.isEmpty() || bar->value() < 20 || !bar->isTextVisible()) return;
            // The look is taken while the long file is in hand, not the short one after it.
            if (!Control<QLabel>(control::kInput)->toolTip().endsWith("amn01003.dat")) return;
            label_mid_run = Control<QLabel>(control::kInput)->text();
            tooltip_mid_run = Control<QLabel>(control::kInput)->toolTip();
            bar_mid_run = bar->text();
            toolkit::qt::testing::SaveScreenshot(Window().widget(),
                                                 AMPGEN_SCREENSHOT_DIR "/selection-window-mid-run.png");
            QWidget* button = Button(control::kProcess);
            const QPointF at = QRectF(button->rect()).center();
            for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
              QCoreApplication::postEvent(
                  button,
                  new QMouseEvent(type, at, button->mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
            QCoreApplication::postEvent(Window().widget(),
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
          });
          PressOnMessageBoxes({"No", "Aceptar"}, boxes, 60000);
          Press(control::kProcess);
        })
        .Then([&] {
          QObject::disconnect(look);
          marks_after = Column(6);
          bar_after = Control<QProgressBar>(control::kProgress)->value();
          bar_text_after = Control<QProgressBar>(control::kProgress)->text();
          const QString shot = QStringLiteral(AMPGEN_SCREENSHOT_DIR "/selection-window-after-run.png");
          EXPECT_TRUE(toolkit::qt::testing::SaveScreenshot(Window().widget(), shot));
          Press(control::kCancel);
        });
  });
  // One run, one question, one summary: the click and the Escape made during the run went.
  EXPECT_EQ(1, runs_started);
  ASSERT_EQ(2u, boxes.size()) << boxes[0].text.toStdString();
  // The comparison file named with its long directory, cut in the middle.
  EXPECT_EQ(0, boxes[1].text.indexOf(QString::fromStdString("Proceso terminado.\nArchivos incorporados a " +
                                                            dir.with_slash().substr(0, 20) + "…")))
      << boxes[1].text.toStdString();
  EXPECT_NE(
      -1, boxes[1].text.indexOf(QString::fromUtf8("dddd/AMP.dat: 3\nRegistros leídos: 20002.\nFilas añadidas: 20002;")))
      << boxes[1].text.toStdString();
  // Mid-run, the file in hand's name stood whole at the end of its text, and
  // the bar said which file of how many.
  ASSERT_FALSE(label_mid_run.isEmpty()) << "the run was over before the window was looked at";
  EXPECT_TRUE(label_mid_run.endsWith("amn01003.dat")) << label_mid_run.toStdString();
  EXPECT_NE(-1, label_mid_run.indexOf(QChar(0x2026))) << label_mid_run.toStdString();
  EXPECT_EQ(QString::fromStdString(deep + "amn01003.dat"), tooltip_mid_run);
  EXPECT_EQ(0, bar_mid_run.indexOf("archivo 2 de 3 · ")) << bar_mid_run.toStdString();
  EXPECT_TRUE(bar_mid_run.endsWith(" %")) << bar_mid_run.toStdString();
  // After the run, the list and the bar show the truth: nothing marked, nothing in progress.
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0"}), marks_after);
  EXPECT_EQ(0, bar_after);
  EXPECT_EQ(20003u, testsupport::ReadRecords<records::AMP>(deep + "AMP.dat", records::AMP_LLAVE).size());
  EXPECT_GT(QFileInfo(QStringLiteral(AMPGEN_SCREENSHOT_DIR "/selection-window-mid-run.png")).size(), 1000);
}

TEST_F(WindowUseTest, TheEndOfRunSummaryListsEveryFailedFileAndAScreenshotIsWritten) {
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("1", 100), CurrentRecord("2", 100)});
  std::filesystem::create_directory(dir.file("amn-carpeta.dat"));
  std::ofstream(dir.file("amn-notas.dat")) << "no es un archivo de registros";
  // SQLite's own words for a damaged file are English: only the tooltip has them.
  std::ofstream(dir.file("amn-roto.dat")) << ReadBytes(dir.file("amn01002.dat")).substr(0, 3000);
  std::vector<MessageBoxSeenAt> boxes;
  std::vector<std::string> marks_after;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          MarkAll("amn");
          // The summary is left open for its picture, then acknowledged.
          auto* shoot = new QTimer(Window().widget());
          QObject::connect(shoot, &QTimer::timeout, [shoot, &boxes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            shoot->stop();
            toolkit::qt::testing::SaveScreenshot(box, AMPGEN_SCREENSHOT_DIR "/end-of-run-summary.png");
            PressOnMessageBoxes({"Aceptar"}, boxes);
          });
          shoot->start(5);
          Press(control::kProcess);
        })
        .Then([&] {
          marks_after = Column(6);
          Press(control::kCancel);
        });
  });
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(QMessageBox::Warning, boxes[0].icon);
  const std::string summary = boxes[0].text.toStdString();
  EXPECT_EQ(0u, summary.find("Proceso terminado.\nArchivos incorporados a " + dir.file("AMP.dat") +
                             ": 1\nRegistros leídos: 2.\nFilas añadidas: 2;"))
      << summary;
  EXPECT_NE(std::string::npos, summary.find("3 archivos quedan marcados")) << summary;
  EXPECT_NE(std::string::npos, summary.find("No se pudo abrir " + dir.file("amn-carpeta.dat") + ": ")) << summary;
  EXPECT_NE(std::string::npos, summary.find("No se pudo abrir " + dir.file("amn-notas.dat") + ": ")) << summary;
  EXPECT_NE(std::string::npos, summary.find("No se pudo abrir " + dir.file("amn-roto.dat") + ": está dañado"))
      << summary;
  EXPECT_EQ(std::string::npos, summary.find("malformed")) << summary;
  EXPECT_NE(-1, boxes[0].tooltip.indexOf("(database disk image is malformed)")) << boxes[0].tooltip.toStdString();
  // The list made afresh shows the new comparison file first; the failed
  // files stay marked, the good one is done.
  EXPECT_EQ((std::vector<std::string>{"0", "1", "1", "1", "0"}), marks_after);
  EXPECT_GT(QFileInfo(QStringLiteral(AMPGEN_SCREENSHOT_DIR "/end-of-run-summary.png")).size(), 1000);
}

// The window speaks the module's Spanish whatever the locale, even with the
// command-line tool's catalogs at hand and an English one chosen: the
// module's parts never translate what they say.
TEST_F(WindowUseTest, ItsTextsAreSpanishUnderAnEnglishAndASpanishLocale) {
  const std::string& locale_path = testsupport::SpanishLocaleDirectory();
  std::ofstream(dir.file("amn-notas.dat")) << "no es un archivo de registros";
  const struct {
    const char* locale;
    const char* languages;
  } locales[] = {{"C.UTF-8", "en"}, {testsupport::kSpanishLocale, "es"}};
  bindtextdomain("ampgen", AMPGEN_LOCALE_DIR);
  textdomain("ampgen");
  ::setenv("LOCPATH", locale_path.c_str(), 1);
  for (const auto& l : locales) {
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, l.locale)) << l.locale;
    ::setenv("LANGUAGE", l.languages, 1);
    std::vector<MessageBoxSeenAt> boxes;
    QString title;
    Call([&](UserSteps& steps) {
      steps.Then([&] { AcceptPath(); })
          .Then([&] {
            title = Window().widget()->windowTitle();
            MarkAll("amn");
            PressOnMessageBoxes({"Aceptar"}, boxes);
            Press(control::kProcess);
          })
          .Then([&] { Press(control::kCancel); });
    });
    EXPECT_EQ(kTitle, title) << l.locale;
    ASSERT_EQ(1u, boxes.size()) << l.locale;
    EXPECT_NE(std::string::npos, boxes[0].text.toStdString().find("No se pudo abrir " + dir.file("amn-notas.dat") +
                                                                  ": no es un archivo de registros"))
        << l.locale << ": " << boxes[0].text.toStdString();
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  ::unsetenv("LANGUAGE");
  textdomain("messages");
}

TEST_F(WindowUseTest, AnEmptyListSaysWhyAndThePathTakesNoMoreThanItsVariableHolds) {
  std::vector<std::string> said;
  QString typed;
  // The toolkit is the thread's, and counts the beeps of earlier tests too.
  const int beeps_before = tk->beeps();
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          said.push_back(procedure->list_source->EmptyText());
          Entry()->selectAll();
          QTest::keyClicks(Entry(), QString::fromStdString(dir.with_slash() + "nada*.dat"));
          QTest::keyClick(Entry(), Qt::Key_Return);
        })
        .Then([&] {
          said.push_back(procedure->list_source->EmptyText());
          const QImage shown = List()->viewport()->grab().toImage();
          // Something is painted in the empty list's middle.
          bool painted = false;
          const QColor base = shown.pixelColor(1, 1);
          for (int x = 0; x < shown.width() && !painted; ++x) painted = shown.pixelColor(x, shown.height() / 2) != base;
          EXPECT_TRUE(painted);
          Entry()->selectAll();
          QTest::keyClicks(Entry(), QString(300, QLatin1Char('x')));
          typed = Entry()->text();
          Press(control::kCancel);
        });
  });
  EXPECT_EQ((std::vector<std::string>{"Intro en \"Seleccionar Path\" lista los archivos",
                                      "Ningún archivo coincide con " + dir.with_slash() + "nada*.dat"}),
            said);
  EXPECT_EQ(254, typed.size());  // what LOC:PATH holds, and not a character more
  EXPECT_EQ(beeps_before, tk->beeps());
}

TEST_F(WindowUseTest, MarksShowFitAndToggleOncePerDoubleClickWithoutScrollingSideways) {
  for (int i = 0; i < 12; ++i) std::ofstream(dir.file("amn0100" + std::to_string(i) + "-nombre-largo.dat")) << "x";
  std::vector<int> marks_seen;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); }).Then([&] {
      ASSERT_EQ(12, List()->model()->rowCount());
      // Every column in sight beside the vertical scroll bar; none across.
      EXPECT_FALSE(List()->horizontalScrollBar()->isVisible());
      EXPECT_LE(List()->header()->length(), List()->viewport()->width());
      QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, CenterOf(12, 6));
      EXPECT_EQ(0, List()->horizontalScrollBar()->value());
      marks_seen.push_back(procedure->queue.at(12).qma.MARCA);
      toolkit::qt::testing::DoubleClick(List()->viewport(), CenterOf(11, 6));
      marks_seen.push_back(procedure->queue.at(11).qma.MARCA);
      toolkit::qt::testing::DoubleClick(List()->viewport(), CenterOf(10, 1));
      marks_seen.push_back(procedure->queue.at(10).qma.MARCA);
      EXPECT_EQ(0, List()->horizontalScrollBar()->value());
      // A marked row is painted apart from an unmarked one.
      const QAbstractItemModel* model = List()->model();
      EXPECT_TRUE(model->index(11, 0).data(Qt::BackgroundRole).isValid());
      EXPECT_FALSE(model->index(0, 0).data(Qt::BackgroundRole).isValid());
      Press(control::kCancel);
    });
  });
  EXPECT_EQ((std::vector<int>{1, 1, 1}), marks_seen);
}

TEST_F(WindowUseTest, TheFocusShowsFromTheStartReturnPressesTheFocusedButtonAndEscapeCancels) {
  std::ofstream(dir.file("amn01002.dat")) << "x";
  bool focus_shown = false;
  std::vector<int> marks;
  GLOBALRESPONSE = 99;
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          ASSERT_TRUE(QTest::qWaitForWindowActive(Window().widget()));
          focus_shown =
              QApplication::focusWidget() == Check() && Window().widget()->testAttribute(Qt::WA_KeyboardFocusChange);
          toolkit::qt::testing::SaveScreenshot(Window().widget(), AMPGEN_SCREENSHOT_DIR "/selection-window-opened.png");
          AcceptPath();
        })
        .Then([&] {
          Button(control::kInvert)->setFocus(Qt::TabFocusReason);
          QTest::keyClick(Button(control::kInvert), Qt::Key_Return);
        })
        .Then([&] {
          marks = Marks();
          QTest::keyClick(List(), Qt::Key_Escape);
        });
  });
  EXPECT_TRUE(focus_shown);
  EXPECT_EQ((std::vector<int>{1}), marks);
  EXPECT_EQ(2, GLOBALRESPONSE);
}

TEST_F(WindowUseTest, TheHelpExplainsTheTwoRunsTheMarksAndWhereTheComparisonFileGoes) {
  std::vector<MessageBoxSeenAt> boxes;
  std::vector<QString> tips;
  Call([&](UserSteps& steps) {
    steps
        .Then([&] {
          for (int b : {control::kCancel, control::kUnmark, control::kInvert, control::kProcess})
            tips.push_back(Button(b)->toolTip());
          PressOnMessageBoxes({"Aceptar"}, boxes);
          QTest::keyClick(Check(), Qt::Key_F1);
        })
        .Then([&] {
          for (int i = 0; i < 500 && boxes.empty(); ++i) QTest::qWait(10);
          Press(control::kCancel);
        });
  });
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Ayuda: Archivos de Autoliquidacion", boxes[0].caption.toStdString());
  for (const char* must : {"dos pasadas", "Autoliquidacion Anterior", "conteste No", "directorio de datos", "AMP.dat",
                           "Espacio", "Desmarcar", "Invertir Marcas", "Procesar Marcados", "queda marcado"})
    EXPECT_NE(-1, boxes[0].text.indexOf(QString::fromUtf8(must))) << must;
  for (const QString& tip : tips) EXPECT_GT(tip.size(), 20) << tip.toStdString();
}

TEST_F(WindowUseTest, CompanyAndBranchComeFromTheCharactersOfTheNameBeyondAscii) {
  const std::string names[] = {"amñ01002.dat", "AMÉ01003.DAT", "am€01004.dat"};
  for (int i = 0; i < 3; ++i)
    WriteRecords<records::AMV>(dir.file(names[i]), {PreviousRecord(std::to_string(i + 1), 1000)});
  std::vector<std::string> listed;
  std::vector<std::string> name_fields;
  std::vector<MessageBoxSeenAt> summary;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          listed = Column(1);
          for (int i = 1; i <= procedure->queue.Records(); ++i)
            name_fields.push_back(procedure->queue.at(i).qma.NAME.str());
          QTest::mouseClick(Check(), Qt::LeftButton);
          Press(control::kInvert);
        })
        .Then([&] {
          PressOnMessageBoxes({"Aceptar"}, summary);
          Press(control::kProcess);
        })
        .Then([&] { Press(control::kCancel); });
  });
  // Listed, shown and opened whole; QMA:NAME holds 13 characters of ISO-8859-1.
  EXPECT_EQ((std::vector<std::string>{"AMÉ01003.DAT", "amñ01002.dat", "am€01004.dat"}), listed);
  EXPECT_EQ((std::vector<std::string>{"AM\xC9"
                                      "01003.DAT ",
                                      "am\xF1"
                                      "01002.dat ",
                                      "am?01004.dat "}),
            name_fields);
  std::vector<std::string> keys;
  for (const auto& r : testsupport::ReadRecords<records::AMP>(dir.file("AMP.dat"), records::AMP_LLAVE))
    keys.push_back(std::string(r.EMP_SS.trimmed()) + "|" + std::string(r.SUCURSAL.trimmed()) + "|" +
                   std::string(r.DOCTO_IDENT.trimmed()));
  EXPECT_EQ((std::vector<std::string>{"01|002|1", "01|003|2", "01|004|3"}), keys);
  // GLO:INPUT pads the name to 13 characters, not 13 bytes.
  EXPECT_EQ(dir.file("am€01004.dat") + " ", records::ZView(GLO_INPUT));
}

}  // namespace
}  // namespace ampgen
