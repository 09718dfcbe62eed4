// The peak resident memory of every command of `ampgen` that goes over a
// whole file, at 10,000, 100,000 and 1,000,000 records, side by side. What a
// command needs beyond the store's page cache must not grow with the file.
// The copy goes to a throw-away PostgreSQL server (scripts/test-server).
//
// The inputs are those of side_by_side_bench (its make-inputs): a
// current-format and a previous-format file of N records each. The
// comparison file is made from them as a user makes it, previous format
// first, so that it holds rows of every kind: only previous, only current,
// changed. Every command is a child process of this small one, so that its
// peak is its own.
//
//   build/bench/peak_memory_bench [--sizes 10000,100000,1000000]
//
// Prints a table of MiB per command and size, and per command
// `ratio peak NAME: X (MiB at the largest size / MiB at the smallest)`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/throwaway_server.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAmpgen = AMPGEN_PROGRAM;

// The peak of one run in MiB; the run must succeed. `columns` sets the
// terminal's width the report fits its tables to.
double PeakMib(const std::vector<std::string>& argv, const char* columns = nullptr) {
  if (columns != nullptr) ::setenv("COLUMNS", columns, 1);
  const int pid = testsupport::StartInBackground(argv);
  ::unsetenv("COLUMNS");
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed:");
    for (const auto& a : argv) std::fprintf(stderr, " %s", a.c_str());
    std::fprintf(stderr, "\n");
    std::exit(1);
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Command {
  std::string name;
  // Runs the command on the inputs in `in`, writing into `out`: its peak.
  std::function<double(const fs::path& in, const fs::path& out, int records)> run;
};

std::string SizeName(int n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// The comparison file in the output directory.
std::string ComparisonIn(const fs::path& out) { return (out / "AMP.dat").string(); }

// The report of the comparison file, with `extra` arguments, and `columns`
// for the terminal's width.
std::function<double(const fs::path&, const fs::path&, int)> Report(std::vector<std::string> extra,
                                                                    const char* columns = nullptr) {
  return [extra, columns](const fs::path&, const fs::path& out, int) {
    std::vector<std::string> args = {kAmpgen, "report", ComparisonIn(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    return PeakMib(args, columns);
  };
}

// In this order: each may use what the ones before it made.
std::vector<Command> Commands(const bench::ThrowawayServer& server) {
  return {
      {"consolidate-previous",
       [](const fs::path& in, const fs::path& out, int) {
         fs::copy_file(in / "empty-AMP.dat", ComparisonIn(out));
         return PeakMib(
             {kAmpgen, "consolidate", "--data", out.string(), "--previous", "--keep", (in / "amv01002.dat").string()});
       }},
      {"consolidate-current",
       [](const fs::path& in, const fs::path& out, int) {
         return PeakMib({kAmpgen, "consolidate", "--data", out.string(), "--keep", (in / "amn01002.dat").string()});
       }},
      {"export",
       [](const fs::path& in, const fs::path& out, int) {
         return PeakMib({kAmpgen, "export", (in / "amn01002.dat").string(), "-o", (out / "amn.csv").string()});
       }},
      {"import",
       [](const fs::path&, const fs::path& out, int) {
         return PeakMib({kAmpgen, "import", "current", (out / "amn.csv").string(), (out / "amn.dat").string()});
       }},
      {"report", Report({})},
      {"report-80-columns", Report({}, "80")},
      {"report-csv", Report({"--csv"})},
      {"report-xlsx", Report({"--xlsx", "c.xlsx", "--replace"})},
      {"sample",  // as many employees as make the records, up to what sample takes
       [](const fs::path&, const fs::path& out, int records) {
         return PeakMib({kAmpgen, "sample", "--data", (out / "sample").string(), "--employees",
                         std::to_string(std::min(100000, std::max(1, records / 3)))});
       }},
      {"copy-to-server",
       [&server](const fs::path& in, const fs::path&, int records) {
         return PeakMib({kAmpgen, "copy", (in / "amn01002.dat").string(),
                         server.database() + "peak" + std::to_string(records) + "/amn01002.dat"});
       }},
  };
}

bool ReadSizes(int argc, char** argv, std::vector<int>& sizes) {
  if (argc == 3 && std::string(argv[1]) == "--sizes") {
    sizes.clear();
    std::stringstream list(argv[2]);
    for (std::string s; std::getline(list, s, ',');) sizes.push_back(std::atoi(s.c_str()));
    return true;
  }
  return argc == 1;
}

// Every command at every size, on inputs made afresh for each size: its
// peaks, one per size, in `peaks`. False when the inputs cannot be made.
bool MeasurePeaks(const std::vector<Command>& commands, const std::vector<int>& sizes, const fs::path& work,
                  std::vector<std::vector<double>>& peaks) {
  const fs::path started_in = fs::current_path();
  peaks.assign(commands.size(), {});
  for (const int n : sizes) {
    const fs::path in = work / ("in-" + SizeName(n)), out = work / ("out-" + SizeName(n));
    fs::create_directories(in);
    fs::create_directories(out);
    if (testsupport::RunCommand({SIDE_BY_SIDE_BENCH, "make-inputs", in.string(), std::to_string(n)}).exit_code != 0) {
      std::fprintf(stderr, "the inputs of %d records cannot be made\n", n);
      return false;
    }
    fs::current_path(out);  // the workbook's relative name
    for (std::size_t c = 0; c < commands.size(); ++c) peaks[c].push_back(commands[c].run(in, out, n));
    fs::current_path(started_in);
    fs::remove_all(in);
    fs::remove_all(out);
  }
  return true;
}

void PrintPeaks(const std::vector<Command>& commands, const std::vector<int>& sizes,
                const std::vector<std::vector<double>>& peaks) {
  std::printf("peak RSS, MiB %*s", 12, "");
  for (const int n : sizes) std::printf("%10s", SizeName(n).c_str());
  std::printf("\n");
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::printf("%-26s", commands[c].name.c_str());
    for (const double p : peaks[c]) std::printf("%10.1f", p);
    std::printf("\n");
  }
  for (std::size_t c = 0; c < commands.size() && sizes.size() > 1; ++c)
    std::printf("ratio peak %s: %.2f (%.1f MiB at %s / %.1f MiB at %s)\n", commands[c].name.c_str(),
                peaks[c].back() / peaks[c].front(), peaks[c].back(), SizeName(sizes.back()).c_str(), peaks[c].front(),
                SizeName(sizes.front()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10000, 100000, 1000000};
  if (!ReadSizes(argc, argv, sizes)) {
    std::fprintf(stderr, "usage: peak_memory_bench [--sizes N,N,...]\n");
    return 2;
  }
  testsupport::TempDir work;
  const bench::ThrowawayServer server(work.file("server.state"));
  if (!server.ok()) {
    std::fprintf(stderr, "peak_memory_bench: the server did not start\n");
    return 1;
  }
  const std::vector<Command> commands = Commands(server);
  std::vector<std::vector<double>> peaks;
  if (!MeasurePeaks(commands, sizes, work.path(), peaks)) return 1;
  PrintPeaks(commands, sizes, peaks);
  return 0;
}
