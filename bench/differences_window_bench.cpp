// The differences window on a comparison file of 1,000,000 rows, offscreen,
// beside its anchor, `ampgen report FILE --csv` run as a user runs it on
// the same file: the time to open the window (its first page shown and the
// counts of every tab known) and to sort a tab on a column no key covers,
// the longest the window's thread went without handling its events
// meanwhile, and the memory the window takes above the selection window's;
// then the same for a filter on a company (every tab and the summary from
// one pass), the summary grouped by branch, and the Cambios tab printed to
// a PDF file.
//
//   build/bench/differences_window_bench [ROWS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/comparison_file.h"
#include "platform/toolkit/qt/qt_toolkit.h"
#include "platform/toolkit/qt/table_printing.h"
#include "platform/toolkit/qt/table_window.h"
#include "tests/support/temp_dir.h"
#include "window/differences_tables.h"
#include "window/differences_window.h"
#include "window/selection_window.h"

namespace {

double ReportCsvSeconds(const std::string& file) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execl(AMPGEN_PROGRAM, AMPGEN_PROGRAM, "report", file.c_str(), "--csv", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident size since the last ResetPeak, in MiB.
double PeakMib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
double ResidentMib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Handles events until `done`, noting the longest gap between two ticks of
// a timer: how long the window's thread was held at once.
struct Watch {
  double seconds = 0;
  double longest_stall_ms = 0;
};
template <class Done>
Watch RunUntil(Done done) {
  QElapsedTimer clock, since_tick;
  clock.start();
  since_tick.start();
  Watch watch;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    watch.longest_stall_ms = std::max(watch.longest_stall_ms, static_cast<double>(since_tick.nsecsElapsed()) / 1e6);
    since_tick.restart();
  });
  tick.start(5);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  watch.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  return watch;
}

// A company: the three lists and the summary, read again in one pass.
Watch FilterOnACompany(toolkit::qt::TableWindow& window, const ampgen::KindTable& changed, int& kept) {
  auto* company = qobject_cast<QComboBox*>(window.filter(ampgen::kFilterCompany));
  RunUntil([&] { return company->count() > 1; });
  QElapsedTimer filtering;
  filtering.start();
  company->setCurrentIndex(1);
  Watch filter = RunUntil([&] { return window.busy_text()->text().isEmpty(); });
  window.table(3)->repaint();
  filter.seconds = static_cast<double>(filtering.nsecsElapsed()) / 1e9;
  kept = changed.RowCount();
  company->setCurrentIndex(0);
  RunUntil([&] { return window.busy_text()->text().isEmpty(); });
  return filter;
}

// The summary by branch.
Watch GroupByBranch(toolkit::qt::TableWindow& window) {
  auto* group = qobject_cast<QComboBox*>(window.filter(ampgen::kFilterGroupBy));
  QElapsedTimer grouping;
  grouping.start();
  group->setCurrentIndex(group->findText(QStringLiteral("Sucursal")));
  Watch grouped = RunUntil([&] { return window.busy_text()->text().isEmpty(); });
  window.table(0)->repaint();
  grouped.seconds = static_cast<double>(grouping.nsecsElapsed()) / 1e9;
  return grouped;
}

// Cambios on paper, as the print button prints it, into a PDF file.
struct Printed {
  double seconds = 0;
  double longest_between_pages_ms = 0;
};
Printed PrintChanged(ampgen::KindTable& changed, const std::string& pdf) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  printer.setPageOrientation(QPageLayout::Landscape);
  QElapsedTimer printing, since_page;
  printing.start();
  since_page.start();
  Printed printed;
  toolkit::qt::PrintTable(printer, changed, {QStringLiteral("Cambios")}, [&](int, int) {
    printed.longest_between_pages_ms =
        std::max(printed.longest_between_pages_ms, static_cast<double>(since_page.nsecsElapsed()) / 1e6);
    QCoreApplication::processEvents();
    since_page.restart();
    return true;
  });
  printed.seconds = static_cast<double>(printing.nsecsElapsed()) / 1e9;
  return printed;
}

// "Nombre", a text that no key covers: every row read again and sorted.
Watch SortByName(toolkit::qt::TableWindow& window) {
  QHeaderView* header = window.table(3)->horizontalHeader();
  QElapsedTimer sorting;
  sorting.start();
  emit header->sectionClicked(5);
  Watch sort = RunUntil([&] { return window.busy_text()->text().isEmpty(); });
  window.table(3)->repaint();
  sort.seconds = static_cast<double>(sorting.nsecsElapsed()) / 1e9;
  return sort;
}

// What is measured after the opening and the sort.
struct Later {
  int filtered = 0;
  Watch filter, grouped;
  double above = 0;  // MiB above the selection window after filtering and grouping
  Printed printed;
  double print_mib = 0;
};

void PrintLater(const Later& l, int changed_rows, double anchor) {
  std::printf("filter on a company (%d changed rows kept): %.2f s, longest stall %.0f ms (%s 1 s)\n", l.filtered,
              l.filter.seconds, l.filter.longest_stall_ms, l.filter.seconds < 1 ? "under" : "OVER");
  std::printf("summary by branch: %.2f s, longest stall %.0f ms\n", l.grouped.seconds, l.grouped.longest_stall_ms);
  std::printf("peak memory after filtering and grouping: %.1f MiB above the selection window\n", l.above);
  std::printf("print Cambios to PDF (%d rows): %.2f s, longest between pages %.0f ms; peak memory %.1f MiB above\n",
              changed_rows, l.printed.seconds, l.printed.longest_between_pages_ms, l.print_mib);
  std::printf("ratio filter_vs_report_csv: %.2f\n", l.filter.seconds / anchor);
  std::printf("ratio group_vs_report_csv: %.2f\n", l.grouped.seconds / anchor);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string refusal;
  auto* tk = toolkit::qt::QtToolkit::ForCallingThread(refusal);
  if (tk == nullptr) return 1;
  testsupport::TempDir dir;
  const std::string file = dir.file("AMP.dat");
  MakeComparisonFile(file, rows);
  const double anchor = ReportCsvSeconds(file);

  // The selection window is what the differences window comes on top of.
  auto selection = tk->CreateWindow(ampgen::SelectionWindowDefinition(), {});
  selection->Open();
  QCoreApplication::processEvents();
  const double base = ResidentMib();
  ResetPeak();

  QElapsedTimer opening;
  opening.start();
  ampgen::RowPages pages;
  std::int32_t count = 0;
  if (pages.Open(file, count)) return 1;
  ampgen::DifferencesReader reader(file, count);
  ampgen::SummaryTable summary(reader);
  ampgen::KindTable only_previous(reader, pages, ampgen::comparison::RowClass::kOnlyPrevious, "Solo anterior");
  ampgen::KindTable only_current(reader, pages, ampgen::comparison::RowClass::kOnlyCurrent, "Solo actual");
  ampgen::KindTable changed(reader, pages, ampgen::comparison::RowClass::kChanged, "Cambios");
  toolkit::qt::TableWindow window(
      ampgen::DifferencesWindowDefinition(), {&summary, &only_previous, &only_current, &changed}, [](int, int) {},
      nullptr);
  window.show();
  window.tabs()->setCurrentIndex(3);
  const auto idle = [&] { return window.busy_text()->text().isEmpty() && changed.RowCount() > 0; };
  Watch open = RunUntil(idle);
  window.table(3)->repaint();  // the first page, read from the file
  open.seconds = static_cast<double>(opening.nsecsElapsed()) / 1e9;

  const Watch sort = SortByName(window);
  const double above = PeakMib() - base;

  Later later;
  later.filter = FilterOnACompany(window, changed, later.filtered);
  later.grouped = GroupByBranch(window);
  later.above = PeakMib() - base;
  later.printed = PrintChanged(changed, dir.file("cambios.pdf"));
  later.print_mib = PeakMib() - base;

  std::printf("rows %d; Cambios %d rows\n", rows, changed.RowCount());
  std::printf("report --csv: %.2f s\n", anchor);
  std::printf("open: %.2f s, longest stall %.0f ms\n", open.seconds, open.longest_stall_ms);
  std::printf("sort by name: %.2f s, longest stall %.0f ms\n", sort.seconds, sort.longest_stall_ms);
  std::printf("peak memory above the selection window: %.1f MiB (%s 64 MiB)\n", above, above < 64 ? "under" : "OVER");
  PrintLater(later, changed.RowCount(), anchor);
  std::printf("ratio open_vs_report_csv: %.2f\n", open.seconds / anchor);
  std::printf("ratio sort_vs_report_csv: %.2f\n", sort.seconds / anchor);
  selection->Close();
  return 0;
}
