// The time and peak memory of `ampgen report FILE --xlsx` on comparison files
// of 10,000, 100,000 and 1,000,000 rows, beside its anchor, `ampgen export
// FILE -o CSV` of the same file: every row read and written out as text.
// Each run is a child process of its own, so its peak resident size is its
// own. The workbook's peak must stay flat (under 64 MiB) as the rows grow.
//
//   build/bench/report_workbook_bench [LARGEST_ROWS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/comparison_file.h"
#include "tests/support/temp_dir.h"

namespace {

struct Run {
  double seconds = 0;
  double peak_mib = 0;
};

Run RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // else the child would print what is buffered again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);  // the program's own line of what it wrote
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", args[1].c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 1000000;
  testsupport::TempDir dir;
  std::printf("%10s  %12s  %12s  %12s  %12s\n", "rows", "xlsx s", "xlsx MiB", "export s", "export MiB");
  std::vector<std::pair<int, Run>> workbooks;
  for (const int rows : {10000, 100000, 1000000}) {
    if (rows > largest) break;
    const std::string file = dir.file("AMP" + std::to_string(rows) + ".dat");
    MakeComparisonFile(file, rows);
    const Run xlsx = RunProgram({AMPGEN_PROGRAM, "report", file, "--xlsx", dir.file("c.xlsx"), "--replace"});
    const Run csv = RunProgram({AMPGEN_PROGRAM, "export", file, "-o", dir.file("c.csv"), "--replace"});
    std::printf("%10d  %12.2f  %12.1f  %12.2f  %12.1f\n", rows, xlsx.seconds, xlsx.peak_mib, csv.seconds, csv.peak_mib);
    std::printf("ratio xlsx_time_vs_export/%d: %.2f\n", rows, xlsx.seconds / csv.seconds);
    workbooks.emplace_back(rows, xlsx);
    std::filesystem::remove(file);
  }
  if (workbooks.size() > 1) {
    const auto& [first_rows, first] = workbooks.front();
    const auto& [last_rows, last] = workbooks.back();
    std::printf("ratio xlsx_peak_memory/%d_vs_%d: %.2f\n", last_rows, first_rows, last.peak_mib / first.peak_mib);
    std::printf("xlsx peak memory at %d rows: %.1f MiB (%s 64 MiB)\n", last_rows, last.peak_mib,
                last.peak_mib < 64 ? "under" : "OVER");
  }
  return 0;
}
