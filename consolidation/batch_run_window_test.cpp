// The whole flow as the user lives it, on the real window offscreen: list the
// data directory, mark two files, "Procesar Marcados", answer the question.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "consolidation/batch_test_fixture.h"
#include "consolidation/comparison_copy.h"
#include "consolidation/run_lock.h"
#include "records/keyed_record_store.h"
#include "tests/support/run_command.h"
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
    steps.Then([&] { AcceptPath(); })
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

std::vector<std::string> Documents(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& r : testsupport::ReadRecords<records::AMP>(name, records::AMP_LLAVE))
    out.emplace_back(r.DOCTO_IDENT.trimmed());
  return out;
}

// The question and the summary of an emptying: with nothing marked, and
// with every marked file failing; the old rows are kept in AMP.dat.anterior.
TEST_F(BatchRunWindowTest, EmptyingIsToldAndItsRowsKeptWithNothingMarkedAndWhenEveryFileFails) {
  WriteRecords<records::AMV>(dir.file("amv01002.dat"), {PreviousRecord("V", 100)});
  struct Case {
    const char* name;
    int mark_row;  // 0 for none
    QStringList answers;
    std::string at_stake_end;
    std::string summary_after_emptied;
  };
  const Case cases[] = {
      {"nothing marked",
       0,
       {"Sí", "Aceptar"},
       "No hay archivos marcados: Sí solo vacía el archivo.",
       "No había archivos marcados: no se incorporó nada."},
      // The format question is answered "as it is": the file then fails.
      {"the only file fails",
       2,
       {"Seguir así", "Sí", "Aceptar"},
       "se guardará una copia en AMP.dat.anterior",
       "Proceso terminado.\nArchivos incorporados a " + dir.file("AMP.dat") + ": 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("AMP.dat"));
    WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::ClearedWithKey<records::AMP>("200401", "X"),
                                                     testsupport::ClearedWithKey<records::AMP>("200401", "Y")});
    std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
    Call([&](UserSteps& steps) {
      steps.Then([&] { AcceptPath(); })
          .Then([&] {
            if (c.mark_row != 0) PressSpaceOnRow(c.mark_row);
            toolkit::qt::testing::PressOnMessageBoxes(c.answers, boxes);
            Press(control::kProcess);
          })
          .Then([&] { Press(control::kCancel); });
    });
    ASSERT_EQ(static_cast<std::size_t>(c.answers.size()), boxes.size());
    const auto& question = boxes[boxes.size() - 2];
    EXPECT_EQ("Existe Archivos Generados  - Los Borra?", question.text.toStdString());
    EXPECT_TRUE(question.informative.toStdString().starts_with(dir.file("AMP.dat") + " tiene 2 filas;"))
        << question.informative.toStdString();
    EXPECT_TRUE(question.informative.toStdString().ends_with(c.at_stake_end)) << question.informative.toStdString();
    const std::string summary = boxes.back().text.toStdString();
    EXPECT_TRUE(summary.starts_with(dir.file("AMP.dat") +
                                    " vaciado: 2 filas borradas; se guardó una copia en AMP.dat.anterior.\n" +
                                    c.summary_after_emptied))
        << summary;
    // Nothing to look at in a file without rows; the emptying can be undone.
    EXPECT_EQ((QStringList{"Aceptar", "Deshacer"}), boxes.back().buttons);
    EXPECT_TRUE(Documents(dir.file("AMP.dat")).empty());
    EXPECT_EQ((std::vector<std::string>{"X", "Y"}), Documents(dir.file("AMP.dat.anterior")));
  }
}

// "Deshacer" in the summary puts back the rows the run emptied, says so,
// and the list shows the comparison file as it is again.
TEST_F(BatchRunWindowTest, DeshacerPutsBackTheRowsTheRunEmptied) {
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::ClearedWithKey<records::AMP>("200401", "X"),
                                                   testsupport::ClearedWithKey<records::AMP>("200401", "Y")});
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("N", 100)});
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
  std::vector<std::string> names_after;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          PressSpaceOnRow(2);
          toolkit::qt::testing::PressOnMessageBoxes({"Sí", "Deshacer", "Aceptar"}, boxes);
          Press(control::kProcess);
        })
        .Then([&] {
          names_after = Column(1);
          Press(control::kCancel);
        });
  });
  ASSERT_EQ(3u, boxes.size());
  EXPECT_EQ((QStringList{"Aceptar", "Ver diferencias", "Deshacer"}), boxes[1].buttons);
  EXPECT_EQ("Deshecho: " + dir.file("AMP.dat") +
                " tiene otra vez 2 filas, las de antes de vaciarlo.\n"
                "Lo que dejó el proceso (1 fila) quedó en AMP.dat.anterior; Deshacer de nuevo, o \"ampgen restore\", "
                "lo vuelve a poner.",
            boxes[2].text.toStdString());
  EXPECT_EQ((std::vector<std::string>{"X", "Y"}), Documents(dir.file("AMP.dat")));
  EXPECT_EQ((std::vector<std::string>{"N"}), Documents(dir.file("AMP.dat.anterior")));
  EXPECT_EQ((std::vector<std::string>{"AMP.dat", "amn01002.dat"}), names_after);
}

// Another clerk's run empties the comparison file again while the summary
// is open: "Deshacer" then refuses, says why, and changes nothing, rather
// than put back the copy that other run kept.
TEST_F(BatchRunWindowTest, DeshacerRefusesOnceAnotherRunChangedTheFilesSince) {
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::ClearedWithKey<records::AMP>("200401", "X")});
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("N", 100)});
  WriteRecords<records::AMN>(dir.file("amn01003.dat"), {CurrentRecord("M", 100)});
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> question, boxes;
  testsupport::CommandResult other;
  std::vector<std::string> comparison_before_undo, copy_before_undo;
  // Once the summary is there: the other run, then "Deshacer".
  auto* summary = new QTimer;
  QObject::connect(summary, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->buttons().size() < 2) return;
    summary->stop();
    other = testsupport::RunCommand(
        {AMPGEN_PROGRAM, "consolidate", "--data", dir.path().string(), "--delete", dir.file("amn01003.dat")});
    comparison_before_undo = Documents(dir.file("AMP.dat"));
    copy_before_undo = Documents(dir.file("AMP.dat.anterior"));
    toolkit::qt::testing::PressOnMessageBoxes({"Deshacer", "Aceptar"}, boxes);
  });
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] {
          PressSpaceOnRow(2);
          toolkit::qt::testing::PressOnMessageBoxes({"Sí"}, question);
          summary->start(5);
          Press(control::kProcess);
        })
        .Then([&] { Press(control::kCancel); });
  });
  delete summary;
  ASSERT_EQ(0, other.exit_code) << other.err;
  EXPECT_EQ((std::vector<std::string>{"M"}), comparison_before_undo);
  EXPECT_EQ((std::vector<std::string>{"N"}), copy_before_undo);
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ("No se pudo deshacer: " + dir.file("AMP.dat") +
                ": otra consolidación u otro programa lo cambió, o cambió su copia AMP.dat.anterior, después de "
                "esta consolidación; no se cambió nada",
            boxes[1].text.toStdString());
  EXPECT_EQ((std::vector<std::string>{"M"}), Documents(dir.file("AMP.dat")));
  EXPECT_EQ((std::vector<std::string>{"N"}), Documents(dir.file("AMP.dat.anterior")));
}

// Files of both formats marked together ("Invertir Marcas" on a month's
// folder): the question names both groups and runs them in two passes by
// default, each file in its own format, asking once about the comparison
// file. Its picture goes with the screenshots.
TEST_F(BatchRunWindowTest, BothFormatsMarkedTogetherGoInTwoPassesFromOnePress) {
  WriteRecords<records::AMV>(dir.file("amv01002.dat"), {PreviousRecord("V", 90)});
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("V", 100), CurrentRecord("N", 100)});
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::ClearedWithKey<records::AMP>("200401", "X")});
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
  bool checked_after = true;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] { Press(control::kInvert); })
        .Then([&] {
          auto* shoot = new QTimer(Window().widget());
          QObject::connect(shoot, &QTimer::timeout, [shoot, &boxes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            shoot->stop();
            toolkit::qt::testing::SaveScreenshot(box, AMPGEN_SCREENSHOT_DIR "/two-pass-question.png");
            toolkit::qt::testing::PressOnMessageBoxes({"<Return>", "Sí", "Aceptar"}, boxes);
          });
          shoot->start(5);
          Press(control::kProcess);
        })
        .Then([&] {
          checked_after = Check()->isChecked();
          Press(control::kCancel);
        });
  });
  ASSERT_EQ(3u, boxes.size());
  const auto& question = boxes[0];
  EXPECT_EQ(0, question.text.indexOf("Hay archivos marcados de los dos formatos")) << question.text.toStdString();
  EXPECT_EQ("En el formato anterior: amv01002.dat.\nEn el formato actual: amn01002.dat.",
            question.informative.toStdString());
  EXPECT_EQ((QStringList{"Procesar en dos pasadas", "Marcarla y seguir", "Seguir así", "Cancelar"}), question.buttons);
  EXPECT_EQ("Procesar en dos pasadas", question.default_button.toStdString());
  EXPECT_EQ("Existe Archivos Generados  - Los Borra?", boxes[1].text.toStdString());
  const std::string summary = boxes[2].text.toStdString();
  EXPECT_NE(std::string::npos, summary.find("Proceso terminado en dos pasadas.")) << summary;
  EXPECT_NE(std::string::npos, summary.find("1.ª pasada")) << summary;
  EXPECT_NE(std::string::npos, summary.find("2.ª pasada")) << summary;
  EXPECT_FALSE(checked_after);
  // V has both sets of columns, N the current one; the old row went.
  const auto rows = testsupport::ReadRecords<records::AMP>(dir.file("AMP.dat"), records::AMP_LLAVE);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("N", rows[0].DOCTO_IDENT.trimmed());
  EXPECT_EQ("V", rows[1].DOCTO_IDENT.trimmed());
  EXPECT_EQ(90, Real5(rows[1].IBC));
  EXPECT_EQ(100, Real5(rows[1].IBC_N));
  EXPECT_GT(QFileInfo(QStringLiteral(AMPGEN_SCREENSHOT_DIR "/two-pass-question.png")).size(), 1000);
}

// A marked file that another program holds locked: after a second the
// window says whom it waits for, with a button that stops the wait, and
// the file then fails with the store's reason, left marked; without the
// button, the wait ends at the store's limit with the same reason.
TEST_F(BatchRunWindowTest, AFileHeldByAnotherProgramIsWaitedForVisiblyAndTheWaitCanBeStopped) {
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("1", 100)});
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("amn01002.dat").c_str(), &other));
  struct Case {
    const char* name;
    int limit_ms;
    bool stop;
  };
  for (const Case c : {Case{"stopped", 60000, true}, Case{"at the limit", 2500, false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("AMP.dat"));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
    QString waiting_text;
    qint64 shown_after_ms = -1;
    bool busy_pointer = false;
    std::vector<int> marks_after;
    Call([&](UserSteps& steps) {
      steps.Then([&] { AcceptPath(); })
          .Then([&] {
            PressSpaceOnRow(1);
            auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            auto* watch = new QTimer(Window().widget());
            QObject::connect(watch, &QTimer::timeout, [&, watch, clock] {
              auto* box = QApplication::activeModalWidget();
              if (box == nullptr || box->objectName() != QLatin1String("espera") || !box->isVisible()) return;
              watch->stop();
              shown_after_ms = clock->elapsed();
              waiting_text = box->findChild<QLabel*>(QStringLiteral("espera-texto"))->text();
              busy_pointer = Window().widget()->cursor().shape() == Qt::BusyCursor;
              if (!c.stop) return;
              toolkit::qt::testing::SaveScreenshot(box, AMPGEN_SCREENSHOT_DIR "/waiting-message.png");
              box->findChild<QPushButton*>(QStringLiteral("dejar-de-esperar"))->click();
            });
            watch->start(5);
            toolkit::qt::testing::PressOnMessageBoxes({"Aceptar"}, boxes, 120000);
            procedure->batch_lock_wait_ms = c.limit_ms;
            Press(control::kProcess);
          })
          .Then([&] {
            marks_after = Marks();
            // The tooltips' reading of the file may wait for it too.
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            Press(control::kCancel);
          });
    });
    EXPECT_EQ("Esperando a que otro programa libere amn01002.dat…", waiting_text.toStdString());
    EXPECT_GE(shown_after_ms, 1000);  // never for a wait shorter than a second
    EXPECT_TRUE(busy_pointer);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(-1, boxes[0].text.indexOf(QString::fromStdString("No se pudo abrir " + dir.file("amn01002.dat") +
                                                               ": está bloqueado por otro proceso")))
        << boxes[0].text.toStdString();
    EXPECT_EQ((std::vector<int>{0, 1}), marks_after);  // the comparison file the run made, listed first
  }
  sqlite3_close(other);
  EXPECT_GT(QFileInfo(QStringLiteral(AMPGEN_SCREENSHOT_DIR "/waiting-message.png")).size(), 1000);
}

// Another clerk's run holds the lock of one run at a time (a child process
// here): the window waits for it as for a held file, saying so after a
// second, with a button that stops the wait; the run then ends with the
// lock's reason, as it does at the limit without the button.
TEST_F(BatchRunWindowTest, AnotherRunHoldingTheLockIsWaitedForVisiblyAndTheWaitCanBeStopped) {
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("N", 100)});
  int ready[2], done[2];
  ASSERT_EQ(0, ::pipe(ready));
  ASSERT_EQ(0, ::pipe(done));
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    RunLock lock;
    const char held = lock.Acquire(dir.file("AMP.dat"), 10000).ok() ? '1' : '0';
    char over = 0;
    ::_exit(::write(ready[1], &held, 1) == 1 && ::read(done[0], &over, 1) >= 0 ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char held = 0;
  ASSERT_EQ(1, ::read(ready[0], &held, 1));
  ASSERT_EQ('1', held);
  struct Case {
    const char* name;
    int limit_ms;
    bool stop;
  };
  for (const Case c : {Case{"stopped", 20000, true}, Case{"at the limit", 2500, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
    QString waiting_text;
    qint64 shown_after_ms = -1;
    QElapsedTimer run;
    Call([&](UserSteps& steps) {
      steps.Then([&] { AcceptPath(); })
          .Then([&] {
            PressSpaceOnRow(1);
            auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            auto* watch = new QTimer(Window().widget());
            QObject::connect(watch, &QTimer::timeout, [&, watch, clock] {
              auto* box = QApplication::activeModalWidget();
              if (box == nullptr || box->objectName() != QLatin1String("espera") || !box->isVisible()) return;
              watch->stop();
              shown_after_ms = clock->elapsed();
              waiting_text = box->findChild<QLabel*>(QStringLiteral("espera-texto"))->text();
              if (c.stop) box->findChild<QPushButton*>(QStringLiteral("dejar-de-esperar"))->click();
            });
            watch->start(5);
            toolkit::qt::testing::PressOnMessageBoxes({"Aceptar"}, boxes, 120000);
            procedure->batch_lock_wait_ms = c.limit_ms;
            run.start();
            Press(control::kProcess);
          })
          .Then([&] { Press(control::kCancel); });
    });
    EXPECT_EQ("Esperando a que otro programa termine con AMP.dat…", waiting_text.toStdString());
    EXPECT_GE(shown_after_ms, 1000);  // never for a wait shorter than a second
    if (c.stop) {
      EXPECT_LT(run.elapsed(), c.limit_ms);  // the button ended the wait, not the limit
    }
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(-1, boxes[0].text.indexOf(QString::fromStdString("No se pudo abrir " + dir.file("AMP.dat") +
                                                               ": está bloqueado por otro proceso")))
        << boxes[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(dir.file("AMP.dat")));
  }
  ::close(done[1]);
  ::waitpid(holder, nullptr, 0);
}

// After an emptying, restoring brings the rows back, and the next run,
// answering "No", merges into them.
TEST_F(BatchRunWindowTest, RowsEmptiedComeBackWithRestoreAndTheNextRunMergesIntoThem) {
  WriteRecords<records::AMP>(dir.file("AMP.dat"), {testsupport::ClearedWithKey<records::AMP>("200401", "X")});
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("N", 100)});
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
  for (const QString& answer : {QStringLiteral("Sí"), QStringLiteral("No")}) {
    std::vector<toolkit::qt::testing::MessageBoxSeenAt> call_boxes;
    Call([&](UserSteps& steps) {
      steps.Then([&] { AcceptPath(); })
          .Then([&] {
            PressSpaceOnRow(2);
            toolkit::qt::testing::PressOnMessageBoxes({answer, "Aceptar"}, call_boxes);
            Press(control::kProcess);
          })
          .Then([&] { Press(control::kCancel); });
    });
    boxes.insert(boxes.end(), call_boxes.begin(), call_boxes.end());
    if (answer == QStringLiteral("Sí")) {
      EXPECT_EQ((std::vector<std::string>{"N"}), Documents(dir.file("AMP.dat")));
      Restored restored;
      ASSERT_TRUE(RestoreComparisonCopy(dir.file("AMP.dat"), restored).ok());
      EXPECT_EQ((std::vector<std::string>{"X"}), Documents(dir.file("AMP.dat")));
    }
  }
  ASSERT_EQ(4u, boxes.size());
  EXPECT_TRUE(boxes[2].informative.toStdString().starts_with(dir.file("AMP.dat") + " tiene 1 fila;"));
  EXPECT_EQ((std::vector<std::string>{"X", "N"}), Documents(dir.file("AMP.dat")));  // in key order: 2004-01 first
  EXPECT_EQ((std::vector<std::string>{"N"}), Documents(dir.file("AMP.dat.anterior")));
}

// Marked files in the other format than the check box says: one question
// before the run, whose first answer switches the check box and runs; Escape
// runs nothing. Its picture goes with the screenshots.
TEST_F(BatchRunWindowTest, TheWrongCheckBoxIsAskedAboutBeforeTheRun) {
  WriteRecords<records::AMV>(dir.file("amv01002.dat"), {PreviousRecord("V", 100)});
  WriteRecords<records::AMV>(dir.file("amv01003.dat"), {PreviousRecord("W", 100)});
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> cancelled, switched;
  bool checked_after_cancel = true, checked_after_switch = false, ran_after_cancel = true;
  std::vector<int> marks_after_cancel;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] { Press(control::kInvert); })
        .Then([&] {
          toolkit::qt::testing::PressOnMessageBoxes({"<Escape>"}, cancelled);
          Press(control::kProcess);
        })
        .Then([&] {
          checked_after_cancel = Check()->isChecked();
          marks_after_cancel = Marks();
          ran_after_cancel = std::filesystem::exists(dir.file("AMP.dat"));
          // The question left open for its picture, then answered.
          auto* shoot = new QTimer(Window().widget());
          QObject::connect(shoot, &QTimer::timeout, [shoot, &switched] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            shoot->stop();
            toolkit::qt::testing::SaveScreenshot(box, AMPGEN_SCREENSHOT_DIR "/format-question.png");
            toolkit::qt::testing::PressOnMessageBoxes({"<Return>", "Aceptar"}, switched);
          });
          shoot->start(5);
          Press(control::kProcess);
        })
        .Then([&] {
          checked_after_switch = Check()->isChecked();
          Press(control::kCancel);
        });
  });
  ASSERT_EQ(1u, cancelled.size());
  const auto& question = cancelled[0];
  EXPECT_EQ("Formato de los archivos", question.caption.toStdString());
  EXPECT_EQ(0, question.text.indexOf("Hay archivos marcados en el formato anterior")) << question.text.toStdString();
  EXPECT_EQ("En el formato anterior: amv01002.dat, amv01003.dat.", question.informative.toStdString());
  EXPECT_EQ((QStringList{"Marcarla y seguir", "Seguir así", "Cancelar"}), question.buttons);
  EXPECT_EQ("Marcarla y seguir", question.default_button.toStdString());
  // Escape ran nothing: no comparison file, the marks and the check box as they were.
  EXPECT_FALSE(checked_after_cancel);
  EXPECT_EQ((std::vector<int>{1, 1}), marks_after_cancel);
  EXPECT_FALSE(ran_after_cancel);
  // Return switched the check box, and both files went in.
  ASSERT_EQ(2u, switched.size());
  EXPECT_TRUE(checked_after_switch);
  EXPECT_EQ((std::vector<std::string>{"V", "W"}), Documents(dir.file("AMP.dat")));
  EXPECT_GT(QFileInfo(QStringLiteral(AMPGEN_SCREENSHOT_DIR "/format-question.png")).size(), 1000);
}

// The bar and the name of the file in hand are redrawn before the box that
// says a file is empty, not left as the file before had them.
TEST_F(BatchRunWindowTest, TheEmptyFileBoxShowsTheProgressOfThatFile) {
  WriteRecords<records::AMN>(dir.file("amn01002.dat"), {CurrentRecord("1", 100)});
  WriteRecords<records::AMN>(dir.file("amn01003.dat"), {});
  QString bar_text, name_shown;
  int bar_value = -1;
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
  Call([&](UserSteps& steps) {
    steps.Then([&] { AcceptPath(); })
        .Then([&] { Press(control::kInvert); })
        .Then([&] {
          auto* look = new QTimer(Window().widget());
          QObject::connect(look, &QTimer::timeout, [&, look] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            look->stop();
            auto* bar = Control<QProgressBar>(control::kProgress);
            bar_value = bar->value();
            bar_text = bar->text();
            name_shown = Control<QLabel>(control::kInput)->toolTip();
            toolkit::qt::testing::PressOnMessageBoxes({"Aceptar", "Aceptar"}, boxes);
          });
          look->start(5);
          Press(control::kProcess);
        })
        .Then([&] { Press(control::kCancel); });
  });
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(0, boxes[0].text.indexOf("Autoliquidacion ")) << boxes[0].text.toStdString();
  EXPECT_EQ(0, bar_value);
  EXPECT_EQ(0, bar_text.indexOf("archivo 2 de 2 · 0")) << bar_text.toStdString();
  EXPECT_EQ(QString::fromStdString(dir.file("amn01003.dat")), name_shown);
}

}  // namespace
}  // namespace ampgen
