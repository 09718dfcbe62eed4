// The redisplay that the progress step asks for on every record of a file
// read, with the selection window open offscreen: the no-change path (the
// percentage the same as before), and a change of percentage, which repaints
// the progress bar.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <string>

#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/qt/qt_toolkit.h"
#include "records/zero_terminated.h"
#include "window/directory_list_source.h"
#include "window/selection_window.h"

namespace {

struct OpenWindow {
  toolkit::qt::QtToolkit* tk;
  std::unique_ptr<ampgen::Procedure> procedure;

  OpenWindow() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string refusal;
    tk = toolkit::qt::QtToolkit::ForCallingThread(refusal);
    if (tk == nullptr) std::abort();
    procedure = std::make_unique<ampgen::Procedure>(*tk);
    auto& p = *procedure;
    for (int i = 0; i < 20; ++i) {
      p.queue.buffer().qma.NAME = "amn0" + std::to_string(i) + ".dat";
      p.queue.Add();
    }
    records::ZAssign(p.LOC_PATH, "/datos/nomina/am*.dat");
    records::ZAssign(GLO_INPUT, "/datos/nomina/amn01002.dat");
    p.list_source = std::make_unique<ampgen::DirectoryListSource>(p.queue, p.LOC_PATH, GLO_PATH);
    p.window =
        tk->CreateWindow(ampgen::SelectionWindowDefinition(),
                         {toolkit::Binding::Byte(ampgen::control::kTipoAma, p.LOC_TIPO_AMA),
                          toolkit::Binding::String(ampgen::control::kPath, p.LOC_PATH),
                          toolkit::Binding::Progress(ampgen::control::kProgress, GLO_TREG, p.batch_progress_label),
                          toolkit::Binding::String(ampgen::control::kInput, GLO_INPUT),
                          toolkit::Binding::List(ampgen::control::kList, *p.list_source)});
    p.window->Open();
    p.window->Display();
    QTest::qWait(50);
  }
};

OpenWindow& Window() {
  static OpenWindow window;
  return window;
}

// A file far larger than the iterations: the percentage hardly moves.
void BM_ProgressStepUnchanged(benchmark::State& state) {
  auto& p = *Window().procedure;
  p.LOC_TOTAL = 2'000'000'000;
  p.LOC_CONTADOR = 0;
  for (auto _ : state) p.ProgressStep();
  benchmark::DoNotOptimize(GLO_TREG);
}
BENCHMARK(BM_ProgressStepUnchanged);

// The same during a run: the window is busy, and now and then what was
// uncovered is painted.
void BM_ProgressStepUnchangedBusy(benchmark::State& state) {
  auto& p = *Window().procedure;
  p.LOC_TOTAL = 2'000'000'000;
  p.LOC_CONTADOR = 0;
  p.window->BeginBusy();
  for (auto _ : state) p.ProgressStep();
  p.window->EndBusy();
  benchmark::DoNotOptimize(GLO_TREG);
}
BENCHMARK(BM_ProgressStepUnchangedBusy);

// Every step a new percentage: the progress bar is repainted each time.
void BM_ProgressStepRepaint(benchmark::State& state) {
  auto& p = *Window().procedure;
  p.LOC_TOTAL = 100;
  std::int32_t record = 0;
  for (auto _ : state) {
    p.LOC_CONTADOR = record;  // the step adds the one record
    record = (record + 1) % 100;
    p.ProgressStep();
  }
}
BENCHMARK(BM_ProgressStepRepaint);

}  // namespace

BENCHMARK_MAIN();
