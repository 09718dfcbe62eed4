// The differences window on the Qt toolkit, offscreen, opened as a clerk
// opens it through the real procedure: the sample data consolidated twice
// by the built `ampgen`, then Ctrl+D in the selection window or "Ver
// diferencias" in a run's summary. What it shows is checked against what
// `ampgen report --csv` says of the same file, and its workbook against
// `ampgen report --xlsx`'s, both read back by openpyxl.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/toolkit/qt/table_model.h"
#include "platform/toolkit/qt/table_window.h"
#include "records/record_file.h"
#include "tests/support/run_command.h"
#include "tests/support/test_server.h"
#include "window/differences_tables.h"
#include "window/window_call_fixture.h"

namespace ampgen {
namespace {

using toolkit::qt::TableModel;
using toolkit::qt::TableWindow;
using toolkit::qt::testing::MessageBoxSeen;
using toolkit::qt::testing::PressOnNextMessageBox;
using Rows = std::vector<std::vector<std::string>>;

testsupport::CommandResult Ampgen(std::vector<std::string> args) {
  args.insert(args.begin(), AMPGEN_PROGRAM);
  return testsupport::RunCommand(args);
}

// A directory is listed in no particular order. Sorting gives the program its files in the same
// order in each run.
std::vector<std::string> Matching(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The sample's two self-assessments consolidated into `dir`/AMP.dat, as
// the README's session does it: enough employees for several pages of rows
// in each tab, which the window reads a page at a time.
void ConsolidatedSample(const std::string& dir) {
  ASSERT_EQ(0, Ampgen({"sample", "--data", dir, "--employees", "150"}).exit_code);
  std::vector<std::string> previous{"consolidate", "--data", dir, "--previous"},
      current{"consolidate", "--data", dir, "--keep"};
  for (const auto& f : Matching(dir, "amv")) previous.push_back(f);
  for (const auto& f : Matching(dir, "amn")) current.push_back(f);
  ASSERT_EQ(0, Ampgen(previous).exit_code);
  ASSERT_EQ(0, Ampgen(current).exit_code);
}

// `report --csv`'s lines by kind ("total", "only previous", ...), each as
// the window shows it: period, company, then the rest.
std::map<std::string, Rows> ReportCsv(const std::string& file) {
  const auto report = Ampgen({"report", file, "--csv"});
  EXPECT_EQ(0, report.exit_code) << report.err;
  std::map<std::string, Rows> by_kind;
  std::istringstream in(report.out);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    // Lines may end in CR LF. The CR would otherwise stay in the last amount and spoil the
    // comparison.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::stringstream cells(line);
    // The split is made at each comma and knows nothing of quotes, so it relies on fields without
    // commas.
    for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
    // Empty fields at the end of a line may not be produced by the split. Padding to 15 keeps the
    // positions used below within the vector.
    f.resize(15);
    std::vector<std::string> shown{f[1] + "-" + f[2], f[3]};
    // A total line has its row count in field 8 and nothing to show in 4 to 7; the other kinds
    // have branch, service, document and name there. With the six amounts from field 9 on, that
    // makes 9 cells for a total and 12 for a row, as many as the window's columns.
    if (f[0] == "total") shown.push_back(f[8]);
    else shown.insert(shown.end(), f.begin() + 4, f.begin() + 8);
    shown.insert(shown.end(), f.begin() + 9, f.end());
    by_kind[f[0]].push_back(shown);
  }
  return by_kind;
}

// A text as a clerk orders it: case and accents do not count, and Ñ comes
// after N and before O.
std::string AsOrdered(const std::string& utf8) {
  static const std::map<std::string, std::string> kBases = {{"Á", "A"}, {"É", "E"},  {"Í", "I"}, {"Ó", "O"}, {"Ú", "U"},
                                                            {"Ü", "U"}, {"Ñ", "N~"}, {"á", "A"}, {"é", "E"}, {"í", "I"},
                                                            {"ó", "O"}, {"ú", "U"},  {"ü", "U"}, {"ñ", "N~"}};
  std::string ordered;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto found = i + 1 < utf8.size() ? kBases.find(utf8.substr(i, 2)) : kBases.end();
    if (found != kBases.end()) {
      ordered += found->second;
      ++i;
    } else {
      ordered += static_cast<char>(std::toupper(static_cast<unsigned char>(utf8[i])));
    }
  }
  return ordered;
}

// The cells of a table; of its first `columns` only, when that is given.
Rows TableRows(QTableView* view, int columns = -1) {
  Rows rows;
  const QAbstractItemModel* m = view->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    std::vector<std::string> cells;
    for (int c = 0; c < (columns < 0 ? m->columnCount() : columns); ++c)
      cells.push_back(m->index(r, c).data(TableModel::kValueRole).toString().toStdString());
    rows.push_back(cells);
  }
  return rows;
}

void WaitIdle(TableWindow& w) {
  // The busy text covers both the first reading and a running query. Waiting this way keeps the
  // event loop turning, which the window needs to collect its results, and a timeout prints what
  // it was still busy with.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.busy_text()->text().isEmpty(); }, 20000))
      << w.busy_text()->text().toStdString();
}

// Runs `check` on the differences window once it is open, from the event
// loop that its opening runs.
void WhenTablesOpen(std::function<void(TableWindow&)> check) {
  // The window is modal and holds up whoever opens it, so the check has to be set up beforehand
  // and run from a timer. If the window never opens, the check never runs, which is why the tests
  // keep a flag.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, check] {
    auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    auto* tables = dynamic_cast<TableWindow*>(w);
    // Another modal window, or this one before it is visible, is passed over until the next tick.
    if (tables == nullptr || !tables->isVisible()) return;
    // Stopped before the check, because the check runs the event loop itself and the timer would
    // otherwise call it again from inside. The timer is in the middle of its own signal, hence
    // deleteLater.
    poll->stop();
    poll->deleteLater();
    check(*tables);
  });
  poll->start(20);
}

// The same to the file dialog that asks where the workbook goes.
void WhenSaveDialogOpen(std::function<void(QFileDialog&)> answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    // As above, the timer stops first so that the answer is given once.
    poll->stop();
    poll->deleteLater();
    answer(*dialog);
  });
  poll->start(20);
}

class DifferencesWindowTest : public WindowCallTest {
 protected:
  void SetUp() override {
    // What the window remembers goes to a place of this program's own, not
    // the user's nor another test program's, and each test starts from nothing.
    static const testsupport::TempDir settings;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(settings.path().string()));
    WindowCallTest::SetUp();
    QSettings(QStringLiteral("ampgen"), QStringLiteral("diferencias")).clear();
  }

  // The selection window's steps: Ctrl+D, then the window is closed.
  void OpenWithCtrlD() {
    Call([&](UserSteps& steps) {
      steps.Then([&] { QTest::keyClick(Window().widget(), Qt::Key_D, Qt::ControlModifier); }).Then([&] {
        Press(control::kCancel);
      });
    });
  }
};

TEST_F(DifferencesWindowTest, EveryTabShowsTheRowsOfReportCsvAndEscapeClosesIt) {
  ConsolidatedSample(dir.path());
  const auto expected = ReportCsv(dir.file("AMP.dat"));
  bool checked = false;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    EXPECT_EQ("Diferencias de AMP.dat", w.windowTitle().toStdString());
    Rows summary = TableRows(w.table(0));
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ("Total", summary.back()[0]);
    summary.pop_back();
    EXPECT_EQ(expected.at("total"), summary);
    const char* kinds[] = {"only previous", "only current", "changed"};
    const char* names[] = {"Solo anterior", "Solo actual", "Cambios"};
    for (int tab = 1; tab <= 3; ++tab) {
      const Rows want = expected.count(kinds[tab - 1]) != 0 ? expected.at(kinds[tab - 1]) : Rows{};
      EXPECT_EQ(want, TableRows(w.table(tab), 12)) << names[tab - 1];
      EXPECT_EQ(std::string(names[tab - 1]) + " (" + std::to_string(want.size()) + ")",
                w.tabs()->tabText(tab).toStdString());
    }
    // Amounts read as a clerk reads them; a negative difference in red.
    auto* changed = w.table(3)->model();
    for (int r = 0; r < changed->rowCount(); ++r) {
      const QModelIndex diff = changed->index(r, 11);
      EXPECT_EQ(Qt::AlignRight | Qt::AlignVCenter, diff.data(Qt::TextAlignmentRole).toInt());
      EXPECT_EQ(diff.data(TableModel::kValueRole).toLongLong() < 0, diff.data(Qt::ForegroundRole).isValid());
      EXPECT_EQ(toolkit::qt::GroupedNumber(diff.data(TableModel::kValueRole).toLongLong()), diff.data().toString());
    }
    for (int tab = 0; tab < 4; ++tab) {
      w.tabs()->setCurrentIndex(tab);
      QTest::qWait(50);
      EXPECT_TRUE(toolkit::qt::testing::SaveScreenshot(
          &w, QStringLiteral(AMPGEN_SCREENSHOT_DIR "/diferencias-%1.png").arg(tab)));
    }
    QTest::keyClick(w.table(0), Qt::Key_Escape);
    checked = true;
  });
  OpenWithCtrlD();
  EXPECT_TRUE(checked);
  EXPECT_EQ(nullptr, toolkit::qt::testing::FindWindow(QStringLiteral("Diferencias de AMP.dat")));
}

// On a server place the window reads the comparison file there the same way.
TEST_F(DifferencesWindowTest, AServerPlaceShowsTheRowsOfReportCsv) {
  ConsolidatedSample(dir.path());
  testsupport::TestServerDatabase();
  testsupport::ServerPlace place;
  ASSERT_EQ(0, Ampgen({"copy", dir.file("AMP.dat"), place.file("AMP.dat")}).exit_code);
  const auto expected = ReportCsv(place.file("AMP.dat"));
  records::ZAssign(GLO_PATH, place.with_slash());
  bool checked = false;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    EXPECT_EQ(expected.at("changed"), TableRows(w.table(3), 12));
    EXPECT_EQ(expected.at("only previous"), TableRows(w.table(1)));
    w.reject();
    checked = true;
  });
  OpenWithCtrlD();
  EXPECT_TRUE(checked);
}

// A click on a heading orders the rows by it, a second in reverse, numbers
// as numbers and names as a clerk reads them.
TEST_F(DifferencesWindowTest, AClickOnAHeadingSortsAndTheSearchFilters) {
  ConsolidatedSample(dir.path());
  bool checked = false;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    const int tab = 3;  // "Cambios"
    w.tabs()->setCurrentIndex(tab);
    QTableView* view = w.table(tab);
    const Rows all = TableRows(view);
    ASSERT_GT(all.size(), 2u);
    struct Case {
      int column;
      bool number;
    };
    for (const Case c : {Case{0, false}, Case{11, true}, Case{5, false}}) {
      for (const bool descending : {false, true}) {
        const QRect heading(view->horizontalHeader()->sectionViewportPosition(c.column), 0,
                            view->horizontalHeader()->sectionSize(c.column), view->horizontalHeader()->height());
        QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {}, heading.center());
        WaitIdle(w);
        const Rows sorted = TableRows(view);
        ASSERT_EQ(all.size(), sorted.size());
        for (std::size_t r = 1; r < sorted.size(); ++r) {
          const std::string &a = sorted[r - 1][static_cast<std::size_t>(c.column)],
                            &b = sorted[r][static_cast<std::size_t>(c.column)];
          const bool in_order = c.number
                                    ? (descending ? std::stoll(a) >= std::stoll(b) : std::stoll(a) <= std::stoll(b))
                                    : (descending ? AsOrdered(a) >= AsOrdered(b) : AsOrdered(a) <= AsOrdered(b));
          EXPECT_TRUE(in_order) << c.column << (descending ? " descending: " : ": ") << a << " then " << b;
        }
      }
    }
    // Ctrl+F goes to the search; what is typed there finds documents and names.
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(w.search(), QApplication::focusWidget());
    const std::string document = all[1][4];
    const std::string part = document.substr(document.size() - 4);
    QTest::keyClicks(w.search(), QString::fromStdString(part));
    ASSERT_TRUE(QTest::qWaitFor([&] { return TableRows(view).size() < all.size(); }, 20000));
    WaitIdle(w);
    const Rows found = TableRows(view);
    const auto wanted = static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& row) {
      return row[4].find(part) != std::string::npos || row[5].find(part) != std::string::npos;
    }));
    EXPECT_EQ(wanted, found.size());
    for (const auto& row : found) EXPECT_NE(std::string::npos, (row[4] + "|" + row[5]).find(part));
    EXPECT_NE(std::string::npos, w.tabs()->tabText(tab).toStdString().find(" de " + std::to_string(all.size())));
    w.reject();
    checked = true;
  });
  OpenWithCtrlD();
  EXPECT_TRUE(checked);
}

// Without rows to show, the window says so instead of opening empty.
TEST_F(DifferencesWindowTest, NoComparisonFileOrAnEmptyOneIsSaidInsteadOfOpening) {
  struct Case {
    bool make_empty;
    std::string said;
  };
  // The order matters: the second case leaves an AMP.dat in the directory that the first one needs
  // to be without.
  for (const Case& c : {Case{false, "no existe."}, Case{true, "no tiene filas."}}) {
    if (c.make_empty) {
      records::FileNameVariable name{};
      name.Assign(dir.file("AMP.dat"));
      records::RecordFile<records::AMP> amp(name);
      // Opening and closing without writing leaves a file that exists but has no rows.
      ASSERT_TRUE(amp.Open().ok());
      amp.Close();
    }
    MessageBoxSeen seen;
    Call([&](UserSteps& steps) {
      steps
          .Then([&] {
            // Set up before the key is pressed, since the message box holds up the step until it
            // is answered.
            PressOnNextMessageBox(QStringLiteral("Aceptar"), seen);
            QTest::keyClick(Window().widget(), Qt::Key_D, Qt::ControlModifier);
          })
          .Then([&] { Press(control::kCancel); });
    });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ("No hay diferencias que mostrar: " + dir.file("AMP.dat") + " " + c.said, seen.text.toStdString());
  }
}

// The summary at the end of a run offers the differences.
TEST_F(DifferencesWindowTest, VerDiferenciasInTheRunsSummaryOpensTheWindow) {
  ConsolidatedSample(dir.path());
  // The sample is wanted here for its input files. Without the earlier result, the differences
  // shown are those of the run made through the window.
  std::filesystem::remove(dir.file("AMP.dat"));
  bool opened = false;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    // The parenthesis with the count appears in the title only once the index is ready, so this
    // also shows that the reading ended well.
    opened = w.tabs()->tabText(1).startsWith(QStringLiteral("Solo anterior ("));
    w.reject();
  });
  MessageBoxSeen summary;
  Call([&](UserSteps& steps) {
    steps.Then([&] { Check()->click(); })
        .Then([&] {
          Entry()->setText(QString::fromStdString(dir.with_slash() + "amv*.dat"));
          AcceptPath();
        })
        .Then([&] { Press(control::kInvert); })
        .Then([&] {
          // Both the box's answer and the check on the tables are in place before the run starts,
          // since each window opens from inside the one before.
          PressOnNextMessageBox(QStringLiteral("Ver diferencias"), summary);
          Press(control::kProcess);
        })
        .Then([&] { Press(control::kCancel); });
  });
  ASSERT_TRUE(summary.found);
  EXPECT_TRUE(summary.buttons.contains(QStringLiteral("Ver diferencias")));
  EXPECT_TRUE(opened);
}

// "Exportar a Excel…" proposes the latest period's name in the data
// directory, asks before replacing, and writes what report --xlsx writes.
TEST_F(DifferencesWindowTest, ExportWritesTheWorkbookOfReportXlsx) {
  ConsolidatedSample(dir.path());
  const auto csv = ReportCsv(dir.file("AMP.dat"));
  std::string latest;
  for (const auto& t : csv.at("total")) latest = std::max(latest, t[0]);
  const std::string proposed = dir.file("comparacion-" + latest + ".xlsx");
  std::ofstream(proposed) << "an older workbook";
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> what, boxes;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    WhenSaveDialogOpen([&](QFileDialog& dialog) {
      EXPECT_EQ(QString::fromStdString(proposed), dialog.selectedFiles().value(0));
      toolkit::qt::testing::PressOnMessageBoxes({QStringLiteral("Sí"), QStringLiteral("No")}, boxes);
      QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    });
    toolkit::qt::testing::PressOnMessageBoxes({QStringLiteral("<Return>")}, what);
    QTest::mouseClick(w.button(0), Qt::LeftButton);
    w.reject();
  });
  OpenWithCtrlD();
  ASSERT_EQ(1u, what.size());
  EXPECT_EQ((QStringList{"Todo el libro", "\"Resumen\" como se ve", "Cancelar"}), what[0].buttons);
  EXPECT_EQ("Todo el libro", what[0].default_button.toStdString());
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ("El libro " + proposed + " ya existe. ¿Reemplazarlo?", boxes[0].text.toStdString());
  std::int64_t rows = 0;
  for (const auto& t : csv.at("total")) rows += std::stoll(t[2]);
  EXPECT_EQ("Libro escrito: " + proposed + " (" + std::to_string(rows) + " filas).", boxes[1].text.toStdString());
  EXPECT_EQ("¿Abrirlo ahora con el programa de hojas de cálculo?", boxes[1].informative.toStdString());
  const std::string reference = dir.file("report.xlsx");
  ASSERT_EQ(0, Ampgen({"report", dir.file("AMP.dat"), "--xlsx", reference}).exit_code);
  const auto compared = testsupport::RunCommand({AMPGEN_PYTHON3, "-c",
                                                 "import sys, openpyxl\n"
                                                 "a, b = (openpyxl.load_workbook(p) for p in sys.argv[1:3])\n"
                                                 "assert a.sheetnames == b.sheetnames, (a.sheetnames, b.sheetnames)\n"
                                                 "for s in a.sheetnames:\n"
                                                 "    assert [[c.value for c in r] for r in a[s].iter_rows()] == "
                                                 "[[c.value for c in r] for r in b[s].iter_rows()], s\n"
                                                 "print(len(a.sheetnames))\n",
                                                 proposed, reference});
  EXPECT_EQ(0, compared.exit_code) << compared.err;
  EXPECT_EQ("5\n", compared.out);
}

// `ampgen export`'s rows of the comparison file: every field by its name.
std::vector<std::map<std::string, std::string>> ExportedRows(const std::string& file) {
  const auto exported = Ampgen({"export", file});
  EXPECT_EQ(0, exported.exit_code) << exported.err;
  std::istringstream in(exported.out);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::stringstream header(line);
  for (std::string n; std::getline(header, n, ',');) names.push_back(n);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    auto& row = rows.emplace_back();
    for (std::size_t i = 0; i < names.size(); ++i) std::getline(cells, row[names[i]], ',');
  }
  return rows;
}

void Choose(TableWindow& w, int filter, const QString& value) {
  auto* choice = qobject_cast<QComboBox*>(w.filter(filter));
  ASSERT_NE(nullptr, choice);
  ASSERT_TRUE(QTest::qWaitFor([&] { return choice->count() > 1; }, 20000));
  const int at = value.isEmpty() ? 0 : choice->findText(value);
  ASSERT_GE(at, 0) << value.toStdString();
  choice->setCurrentIndex(at);
}

// The filters keep in every tab the rows of `report --csv` that a clerk
// would keep by hand, the tab's count and the summary follow them, the
// summary groups by any level as the rows add up, and "Cambió" names the
// fields that differ. Pictures of the filters and of a grouped summary go
// with the screenshots.
TEST_F(DifferencesWindowTest, FiltersAndGroupingEqualReportCsvFilteredByHand) {
  ConsolidatedSample(dir.path());
  const auto csv = ReportCsv(dir.file("AMP.dat"));
  const auto all_rows = ExportedRows(dir.file("AMP.dat"));
  const char* kinds[] = {"only previous", "only current", "changed"};
  auto kept = [&](const char* kind, const std::function<bool(const std::vector<std::string>&)>& keep) {
    Rows out;
    if (csv.count(kind) != 0)
      for (const auto& row : csv.at(kind))
        if (keep(row)) out.push_back(row);
    return out;
  };
  bool checked = false;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    // A period and a company, as their lists offer them.
    const auto* periods = qobject_cast<QComboBox*>(w.filter(kFilterPeriod));
    const auto* companies = qobject_cast<QComboBox*>(w.filter(kFilterCompany));
    ASSERT_TRUE(QTest::qWaitFor([&] { return periods->count() > 1 && companies->count() > 1; }, 20000));
    ASSERT_GT(periods->count(), 2);
    ASSERT_GT(companies->count(), 2);
    const std::string period = periods->itemText(2).toStdString(), company = companies->itemText(1).toStdString();
    Choose(w, kFilterPeriod, QString::fromStdString(period));
    Choose(w, kFilterCompany, QString::fromStdString(company));
    WaitIdle(w);
    for (int tab = 1; tab <= 3; ++tab) {
      const Rows want = kept(kinds[tab - 1], [&](const auto& r) { return r[0] == period && r[1] == company; });
      EXPECT_EQ(want, TableRows(w.table(tab), 12)) << kinds[tab - 1];
      EXPECT_NE(-1, w.tabs()->tabText(tab).indexOf(QString::fromStdString(" (" + std::to_string(want.size()) + " de ")))
          << w.tabs()->tabText(tab).toStdString();
    }
    Rows summary = TableRows(w.table(0));
    ASSERT_EQ(2u, summary.size());  // the one period and company, and the total line
    EXPECT_EQ(kept("total", [&](const auto& r) { return r[0] == period && r[1] == company; }).front(), summary[0]);
    w.tabs()->setCurrentIndex(3);
    QTest::qWait(50);
    EXPECT_TRUE(
        toolkit::qt::testing::SaveScreenshot(&w, QStringLiteral(AMPGEN_SCREENSHOT_DIR "/diferencias-filtros.png")));

    // An amount, either way, and a changed field.
    Choose(w, kFilterPeriod, {});
    Choose(w, kFilterCompany, {});
    qobject_cast<QLineEdit*>(w.filter(kFilterAtLeast))->setText(QStringLiteral("300.000"));
    auto at_least = [](const auto& r) {
      return std::llabs(std::stoll(r[8])) >= 300000 || std::llabs(std::stoll(r[11])) >= 300000;
    };
    const Rows large = kept("changed", at_least);
    ASSERT_LT(large.size(), TableRows(w.table(3)).size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return TableRows(w.table(3), 12) == large; }, 20000));
    qobject_cast<QLineEdit*>(w.filter(kFilterAtLeast))->clear();
    Choose(w, kFilterChanged, QStringLiteral("cotización"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TableRows(w.table(3), 12) == kept("changed", [](const auto& r) { return r[11] != "0"; }); },
        20000));
    // Which fields changed, by the amounts, days and rates beside it.
    Choose(w, kFilterChanged, {});
    WaitIdle(w);
    const Rows changed = TableRows(w.table(3));
    ASSERT_FALSE(changed.empty());
    for (const auto& r : changed) {
      std::string names;
      auto add = [&](bool differs, const char* name) {
        if (differs) names += (names.empty() ? "" : ", ") + std::string(name);
      };
      add(r[8] != "0", "IBC");
      add(r[11] != "0", "cotización");
      add(r[12] != "0" && r[12] != r[13], "días");
      add(r[14] != "0" && r[14] != r[15], "tarifa");
      EXPECT_EQ(names, r[16]) << r[4];
    }

    // Grouped by branch: the rows of every branch added up.
    Choose(w, kFilterGroupBy, QStringLiteral("Sucursal"));
    w.tabs()->setCurrentIndex(0);
    WaitIdle(w);
    std::map<std::string, std::vector<std::int64_t>> by_branch;
    for (const auto& r : all_rows) {
      auto& t = by_branch[r.at("SUCURSAL")];
      t.resize(5);
      t[0] += 1;
      t[1] += std::stoll(r.at("IBC"));
      t[2] += std::stoll(r.at("IBC_N"));
      t[3] += std::stoll(r.at("COTIZ_OBL"));
      t[4] += std::stoll(r.at("COTIZ_OBL_N"));
    }
    Rows want;
    for (const auto& [branch, t] : by_branch)
      want.push_back({branch, std::to_string(t[0]), std::to_string(t[1]), std::to_string(t[2]),
                      std::to_string(t[2] - t[1]), std::to_string(t[3]), std::to_string(t[4]),
                      std::to_string(t[4] - t[3])});
    Rows grouped = TableRows(w.table(0));
    ASSERT_FALSE(grouped.empty());
    EXPECT_EQ("Total", grouped.back()[0]);
    EXPECT_TRUE(
        w.table(0)->model()->index(static_cast<int>(grouped.size()) - 1, 0).data(Qt::FontRole).value<QFont>().bold());
    grouped.pop_back();
    EXPECT_EQ(want, grouped);
    EXPECT_EQ("Sucursal", w.table(0)->model()->headerData(0, Qt::Horizontal).toString().toStdString());
    EXPECT_TRUE(toolkit::qt::testing::SaveScreenshot(
        &w, QStringLiteral(AMPGEN_SCREENSHOT_DIR "/diferencias-resumen-agrupado.png")));
    w.reject();
    checked = true;
  });
  OpenWithCtrlD();
  EXPECT_TRUE(checked);
}

// "Exportar a Excel…" also writes the tab in sight as it is shown: its
// rows under the filters and the search, in its order, read back by openpyxl.
TEST_F(DifferencesWindowTest, ExportWritesTheTabInSightAsItIsShown) {
  ConsolidatedSample(dir.path());
  Rows shown;
  std::vector<toolkit::qt::testing::MessageBoxSeenAt> boxes;
  QString proposed;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    w.tabs()->setCurrentIndex(3);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<QComboBox*>(w.filter(kFilterCompany))->count() > 1; }, 20000));
    Choose(w, kFilterCompany, qobject_cast<QComboBox*>(w.filter(kFilterCompany))->itemText(1));
    WaitIdle(w);
    ASSERT_TRUE(w.tabs()->tabText(3).contains(QStringLiteral(" de "))) << w.tabs()->tabText(3).toStdString();
    QHeaderView* header = w.table(3)->horizontalHeader();
    const QRect heading(header->sectionViewportPosition(8), 0, header->sectionSize(8), header->height());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, heading.center());
    WaitIdle(w);
    shown = TableRows(w.table(3));
    WhenSaveDialogOpen([&](QFileDialog& dialog) {
      proposed = dialog.selectedFiles().value(0);
      toolkit::qt::testing::PressOnMessageBoxes({QStringLiteral("No")}, boxes);
      QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    });
    std::vector<toolkit::qt::testing::MessageBoxSeenAt> what;
    toolkit::qt::testing::PressOnMessageBoxes({QStringLiteral("\"Cambios\" como se ve")}, what);
    QTest::mouseClick(w.button(0), Qt::LeftButton);
    w.reject();
  });
  OpenWithCtrlD();
  ASSERT_FALSE(shown.empty());
  ASSERT_TRUE(proposed.endsWith(QStringLiteral("-Cambios.xlsx"))) << proposed.toStdString();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Libro escrito: " + proposed.toStdString() + " (" + std::to_string(shown.size()) + " filas).",
            boxes[0].text.toStdString());
  const auto read = testsupport::RunCommand(
      {AMPGEN_PYTHON3, "-c",
       "import sys, openpyxl\n"
       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
       "for r in ws.iter_rows(min_row=2, values_only=True):\n"
       "    print('|'.join(str(round(v * 1000)) if c in (14, 15) else\n"
       "                   str(int(v)) if isinstance(v, (int, float)) else (v or '') for c, v in enumerate(r)))\n",
       proposed.toStdString()});
  ASSERT_EQ(0, read.exit_code) << read.err;
  std::string want;
  for (const auto& row : shown) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) line += (c == 0 ? "" : "|") + row[c];
    want += line + "\n";
  }
  EXPECT_EQ(want, read.out);
}

// Prints the tab in sight with "Imprimir…", choosing in Qt's print
// dialog its own PDF printer, as a clerk does; the pages of the PDF file.
int PrintedPages(TableWindow& w, const std::string& pdf) {
  bool asked = false;
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, &asked, &pdf] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    if (printers == nullptr || name == nullptr) return dialog->reject();
    asked = true;
    printers->setCurrentIndex(printers->findText(QStringLiteral("PDF"), Qt::MatchContains));
    name->setText(QString::fromStdString(pdf));
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  poll->start(20);
  QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("imprimir")), Qt::LeftButton);
  EXPECT_TRUE(asked);
  std::ifstream in(pdf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch box;
  if (!std::regex_search(bytes, box, std::regex("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"))) return 0;
  EXPECT_GT(std::stod(box[1]), std::stod(box[2]));  // landscape
  const std::regex page("/Type\\s*/Page[^s]");
  return static_cast<int>(
      std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page), std::sregex_iterator()));
}

// "Imprimir…" prints the tab in sight as it is shown, through Qt's print
// dialog: a search that keeps one employee prints one landscape page, and all
// the rows of the tab take more as they grow.
TEST_F(DifferencesWindowTest, PrintingTheTabInSightGoesThroughThePrintDialog) {
  ConsolidatedSample(dir.path());
  int all_pages = 0, one_row_pages = 0, rows = 0;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    w.tabs()->setCurrentIndex(3);
    rows = w.table(3)->model()->rowCount();
    all_pages = PrintedPages(w, dir.file("cambios.pdf"));
    const std::string document = w.table(3)->model()->index(0, 4).data().toString().toStdString();
    QTest::keyClicks(w.search(), QString::fromStdString(document));
    // One employee's rows: a few periods at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.table(3)->model()->rowCount() < rows; }, 20000));
    WaitIdle(w);
    one_row_pages = PrintedPages(w, dir.file("una-fila.pdf"));
    w.reject();
  });
  OpenWithCtrlD();
  EXPECT_EQ(1, one_row_pages);
  EXPECT_GE(all_pages, 1);
  EXPECT_LE(all_pages, rows);
  EXPECT_GT(all_pages * 60, rows);  // some tens of rows to a page, not a handful
}

// The printed heading names what keeps the rows of the tab printed, as its
// workbook's does, and none of the filters that tab ignores: "Cambió" only
// in Cambios, and the grouping in none; and while a filter is being worked
// out, exporting and printing wait for it.
TEST_F(DifferencesWindowTest, PrintingNamesOnlyTheFiltersOfItsTabAndWaitsForTheirWork) {
  ConsolidatedSample(dir.path());
  QStringList only_previous, changed, summary;
  bool checked = false;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    auto* print = w.findChild<QPushButton*>(QStringLiteral("imprimir"));
    ASSERT_NE(nullptr, print);
    EXPECT_TRUE(print->isEnabled());
    EXPECT_TRUE(w.button(0)->isEnabled());
    Choose(w, kFilterChanged, QStringLiteral("cotización"));
    // The poll that took the filter tells at once whether its work is under way.
    const bool busy = !w.busy_text()->text().isEmpty();
    EXPECT_EQ(!busy, print->isEnabled());
    EXPECT_EQ(!busy, w.button(0)->isEnabled());
    Choose(w, kFilterGroupBy, QStringLiteral("Sucursal"));
    WaitIdle(w);
    EXPECT_TRUE(print->isEnabled());
    EXPECT_TRUE(w.button(0)->isEnabled());
    only_previous = w.PrintHeading(1);
    changed = w.PrintHeading(3);
    summary = w.PrintHeading(0);
    w.reject();
    checked = true;
  });
  OpenWithCtrlD();
  ASSERT_TRUE(checked);
  ASSERT_EQ(2, only_previous.size()) << only_previous.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(only_previous[0].contains(QStringLiteral(" · Solo anterior"))) << only_previous[0].toStdString();
  EXPECT_TRUE(only_previous[1].startsWith(QStringLiteral("Impreso el ")));
  EXPECT_EQ(2, summary.size()) << summary.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(3, changed.size()) << changed.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ("cambió cotización", changed[1].toStdString());
}

// The search finds Ñ where N is typed, as it does accents; Escape clears
// the search first and closes the window only once it is empty.
TEST_F(DifferencesWindowTest, TheSearchFoldsEnieAndEscapeClearsItBeforeClosing) {
  ConsolidatedSample(dir.path());
  bool open_after_first = false, closed_after_second = false;
  std::string wanted;
  Rows found;
  std::size_t all = 0;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    const int tab = 3;
    w.tabs()->setCurrentIndex(tab);
    const Rows rows = TableRows(w.table(tab));
    all = rows.size();
    // A name with Ñ, typed with N.
    QString typed;
    for (const auto& row : rows)
      for (const QString& word : QString::fromStdString(row[5]).split(QLatin1Char(' ')))
        if (typed.isEmpty() && word.contains(QStringLiteral("Ñ")) &&
            QString(word).remove(QStringLiteral("Ñ")).toUtf8() == QString(word).remove(QStringLiteral("Ñ")).toLatin1())
          typed = word.toLower().replace(QStringLiteral("ñ"), QStringLiteral("n"));
    ASSERT_FALSE(typed.isEmpty());
    wanted = typed.toStdString();
    w.search()->setFocus();
    QTest::keyClicks(w.search(), typed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return TableRows(w.table(tab)).size() < all; }, 20000));
    WaitIdle(w);
    found = TableRows(w.table(tab));
    QTest::keyClick(w.search(), Qt::Key_Escape);
    open_after_first = w.isVisible() && w.search()->text().isEmpty();
    QTest::keyClick(w.table(tab), Qt::Key_Escape);
    closed_after_second = !w.isVisible();
  });
  OpenWithCtrlD();
  ASSERT_FALSE(found.empty());
  for (const auto& row : found) {
    QString name = QString::fromStdString(row[5]).toLower();
    EXPECT_TRUE(name.replace(QStringLiteral("ñ"), QStringLiteral("n")).contains(QString::fromStdString(wanted)))
        << row[5];
  }
  EXPECT_TRUE(open_after_first);
  EXPECT_TRUE(closed_after_second);
}

// The window opens wholly within the screen's available area, every column
// as wide as its heading, and comes back with the size, tab and order it
// was left with.
TEST_F(DifferencesWindowTest, TheWindowFitsTheScreenAndOpensAgainAsItWasLeft) {
  ConsolidatedSample(dir.path());
  // CTest runs this once more on a screen of 1024×768.
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  QRect first_frame;
  QSize left_size;
  Rows left_rows;
  std::vector<std::string> clipped;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    first_frame = w.frameGeometry();
    QHeaderView* header = w.table(3)->horizontalHeader();
    for (int c = 0; c < header->count(); ++c) {
      const QString title = header->model()->headerData(c, Qt::Horizontal).toString();
      if (header->sectionSize(c) < QFontMetrics(header->font()).horizontalAdvance(title))
        clipped.push_back(title.toStdString());
    }
    w.tabs()->setCurrentIndex(3);
    for (int click = 0; click < 2; ++click) {
      const QRect heading(header->sectionViewportPosition(11), 0, header->sectionSize(11), header->height());
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, heading.center());
      WaitIdle(w);
    }
    w.resize(w.width() - 40, w.height() - 30);
    left_size = w.size();
    left_rows = TableRows(w.table(3));
    w.reject();
  });
  OpenWithCtrlD();
  EXPECT_TRUE(room.contains(first_frame))
      << first_frame.x() << "," << first_frame.y() << " " << first_frame.width() << "x" << first_frame.height();
  EXPECT_TRUE(clipped.empty()) << clipped.front();

  bool checked = false;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    EXPECT_EQ(3, w.tabs()->currentIndex());
    EXPECT_EQ(left_size, w.size());
    EXPECT_EQ(11, w.table(3)->horizontalHeader()->sortIndicatorSection());
    EXPECT_EQ(Qt::DescendingOrder, w.table(3)->horizontalHeader()->sortIndicatorOrder());
    EXPECT_EQ(left_rows, TableRows(w.table(3)));
    w.reject();
    checked = true;
  });
  OpenWithCtrlD();
  EXPECT_TRUE(checked);
}

// With a data directory given relative to the working one (payhost --data
// d1), the workbook proposed is named whole from the root.
TEST_F(DifferencesWindowTest, TheWorkbookProposedIsNamedWholeUnderARelativeDataDirectory) {
  ConsolidatedSample(dir.path());
  const std::string relative = std::filesystem::relative(dir.path()).string() + "/";
  ASSERT_NE('/', relative.front());
  records::ZAssign(GLO_PATH, relative);
  QString proposed;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    WhenSaveDialogOpen([&](QFileDialog& dialog) {
      proposed = dialog.selectedFiles().value(0);
      dialog.reject();
    });
    std::vector<toolkit::qt::testing::MessageBoxSeenAt> what;
    toolkit::qt::testing::PressOnMessageBoxes({QStringLiteral("<Return>")}, what);
    QTest::mouseClick(w.button(0), Qt::LeftButton);
    w.reject();
  });
  OpenWithCtrlD();
  EXPECT_TRUE(proposed.startsWith(QString::fromStdString(dir.with_slash() + "comparacion-"))) << proposed.toStdString();
}

// The proposed workbook is named after the latest period whose year and
// month are digits only: they are texts of the data, and one holding "/"
// or ".." would propose a workbook in another directory. Each change adds
// to the ones before; once no period is of digits, the name has none.
TEST_F(DifferencesWindowTest, ExportProposesANameOfDigitsOnly) {
  ConsolidatedSample(dir.path());
  const struct {
    const char* change;
    const char* proposed;
  } cases[] = {
      {"UPDATE AMP SET ANO = '9/..' WHERE MES = '01'", "comparacion-2024-03.xlsx"},
      {"UPDATE AMP SET MES = '3.' WHERE MES = '03'", "comparacion-2024-02.xlsx"},
      {"UPDATE AMP SET ANO = ' 24' WHERE MES = '02'", "comparacion.xlsx"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, testsupport::RunCommand({"sqlite3", dir.file("AMP.dat"), c.change}).exit_code) << c.change;
    QString proposed;
    WhenTablesOpen([&](TableWindow& w) {
      WaitIdle(w);
      WhenSaveDialogOpen([&](QFileDialog& dialog) {
        proposed = dialog.selectedFiles().value(0);
        QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection);
      });
      std::vector<toolkit::qt::testing::MessageBoxSeenAt> what;
      toolkit::qt::testing::PressOnMessageBoxes({QStringLiteral("<Return>")}, what);
      QTest::mouseClick(w.button(0), Qt::LeftButton);
      w.reject();
    });
    OpenWithCtrlD();
    EXPECT_EQ(dir.file(c.proposed), proposed.toStdString()) << c.change;
  }
}

// The summary goes back to every period and company's total once the last
// filter is cleared, or the grouping goes back to "Periodo y empresa": the
// lines and columns it showed at first, each as `report --csv` adds it up.
TEST_F(DifferencesWindowTest, TheSummaryShowsEveryTotalAgainOnceFiltersAndGroupingGoBack) {
  ConsolidatedSample(dir.path());
  const auto csv = ReportCsv(dir.file("AMP.dat"));
  Rows at_first, filtered, cleared, regrouped;
  int columns_at_first = 0, columns_regrouped = 0;
  WhenTablesOpen([&](TableWindow& w) {
    WaitIdle(w);
    at_first = TableRows(w.table(0));
    columns_at_first = w.table(0)->horizontalHeader()->count();
    const auto* companies = qobject_cast<QComboBox*>(w.filter(kFilterCompany));
    ASSERT_TRUE(QTest::qWaitFor([&] { return companies->count() > 1; }, 20000));
    Choose(w, kFilterCompany, companies->itemText(1));
    WaitIdle(w);
    filtered = TableRows(w.table(0));
    Choose(w, kFilterCompany, {});
    WaitIdle(w);
    cleared = TableRows(w.table(0));
    Choose(w, kFilterGroupBy, QStringLiteral("Sucursal"));
    WaitIdle(w);
    Choose(w, kFilterGroupBy, {});
    WaitIdle(w);
    regrouped = TableRows(w.table(0));
    columns_regrouped = w.table(0)->horizontalHeader()->count();
    w.reject();
  });
  OpenWithCtrlD();
  ASSERT_FALSE(at_first.empty());
  EXPECT_EQ("Total", at_first.back()[0]);
  EXPECT_EQ(csv.at("total"), Rows(at_first.begin(), at_first.end() - 1));
  EXPECT_LT(filtered.size(), at_first.size());
  EXPECT_EQ(at_first, cleared);
  EXPECT_EQ(at_first, regrouped);
  EXPECT_EQ(columns_at_first, columns_regrouped);
}

}  // namespace
}  // namespace ampgen
