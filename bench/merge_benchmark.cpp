// How long the batch run takes to merge a large current-format file into the
// comparison file, in this process: into an empty one (every row added) and
// into one that already holds the rows (every row rewritten). The module
// against hand-written SQL is side_by_side_bench.
//
//   build/bench/merge_benchmark --benchmark_filter=Merge/1000000
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "bench/current_format_input.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/scripted_toolkit.h"
#include "records/zero_terminated.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ampgen;

// One input file per size, made once per process.
const std::string& InputFile(const testsupport::TempDir& dir, int records) {
  static std::map<int, std::string> made;
  auto& path = made[records];
  if (!path.empty()) return path;
  path = dir.file("amn" + std::to_string(records) + ".dat");
  bench::WriteCurrentFormatInput(path, records);
  return path;
}

// One batch run over the input file, keeping what the comparison file holds.
RunCounts MergeOnce(const std::string& input) {
  toolkit::ScriptedToolkit tk;
  tk.AnswerMessages({toolkit::kButtonNegative});
  Procedure procedure(tk);
  procedure.PrepareWithoutWindow();
  auto& row = procedure.queue.buffer();
  row.SetName(input);
  row.qma.MARCA = 1;
  procedure.queue.Add();
  procedure.ProcessMarked();
  return procedure.counts;
}

void Merge(benchmark::State& state, bool into_existing) {
  static testsupport::TempDir dir;
  const int records = static_cast<int>(state.range(0));
  const std::string input = InputFile(dir, records);
  records::ZAssign(GLO_PATH, dir.with_slash());
  for (auto _ : state) {
    state.PauseTiming();
    // Every case starts from a file of its own: empty, or holding exactly
    // the rows of this input, never what an earlier case left.
    std::filesystem::remove(dir.file("AMP.dat"));
    if (into_existing && MergeOnce(input).rows_added == 0) state.SkipWithError("the rows were not made");
    state.ResumeTiming();

    const RunCounts counts = MergeOnce(input);

    state.PauseTiming();
    if (counts.records_taken != records) state.SkipWithError("not every record was merged");
    if (into_existing && counts.rows_added != 0) state.SkipWithError("a row was added to a file that held them all");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_MergeIntoEmpty(benchmark::State& state) { Merge(state, false); }
void BM_MergeIntoExisting(benchmark::State& state) { Merge(state, true); }

BENCHMARK(BM_MergeIntoEmpty)
    ->Name("Merge/new")
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_MergeIntoExisting)
    ->Name("Merge/existing")
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
