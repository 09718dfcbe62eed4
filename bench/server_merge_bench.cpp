// A merge with the comparison on a PostgreSQL server side by side with the
// same merge on SQLite files, each run as `ampgen consolidate` in a process
// of its own, on one input file of N current-format records:
//
//   files          input and comparison in a directory (the anchor);
//   server         input and comparison on a server on this machine;
//   local_inputs   the input in the directory, the comparison on the server.
//
// Each into an empty comparison (every row added) and into one that holds
// the rows already (every row rewritten). The server is a throw-away one
// (scripts/test-server), reached through its Unix socket.
//
//   build/bench/server_merge_bench [--records 1000000] [--pairs 1]
//
// Prints `ratio NAME: X (server s / files s, median of N pairs)`.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/current_format_input.h"
#include "bench/throwaway_server.h"
#include "records/record_file.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs a program, its output dropped; the seconds it took, or a negative
// number when it failed.
double Timed(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  int status = 1;
  if (const pid_t pid = testsupport::StartInBackground(args, /*keep_errors=*/true); pid > 0) ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::int32_t Rows(const std::string& comparison) {
  records::FileNameVariable name{};
  name.Assign(comparison);
  records::RecordFile<records::AMP> file(name);
  std::int32_t n = -1;
  if (file.Open(records::Access::kReadOnly).ok() && !file.Records(n).ok()) n = -1;
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void ReadOptions(int argc, char** argv, int& records, int& pairs) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--records") records = std::atoi(argv[i + 1]);
    else if (option == "--pairs") pairs = std::atoi(argv[i + 1]);
  }
}

// The input in the directory, and its copy on the server made by ampgen.
bool MakeInputs(const std::string& in_files, const std::string& on_server, int records) {
  auto made = std::chrono::steady_clock::now();
  bench::WriteCurrentFormatInput(in_files, records);
  if (Timed({AMPGEN_PROGRAM, "copy", in_files, on_server}) < 0) {
    std::fprintf(stderr, "server_merge_bench: the input could not be copied to the server\n");
    return false;
  }
  std::printf("inputs made in %.1f s (the server's by ampgen copy)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
  return true;
}

// Where a merge keeps its comparison, and the input it merges.
struct Side {
  std::string name, data, input;
};

// The merge on `side` against the same on the anchor, `pairs` times each,
// into a new comparison or an existing one: prints their ratio. False,
// having said why, when a run fails or the two comparisons differ.
bool CompareWithTheAnchor(const Side& anchor, const Side& side, const char* into, int pairs) {
  const bool existing = std::string(into) == "existing";
  auto run = [&](const Side& s) {
    return Timed({AMPGEN_PROGRAM, "consolidate", "--data", s.data, existing ? "--keep" : "--delete", s.input});
  };
  std::vector<double> a, p, ratios;
  for (int i = 0; i < pairs; ++i) {
    // Alternating, as the machine may be shared.
    const double first = i % 2 == 0 ? run(anchor) : run(side);
    const double second = i % 2 == 0 ? run(side) : run(anchor);
    const double ta = i % 2 == 0 ? first : second, tp = i % 2 == 0 ? second : first;
    if (ta < 0 || tp < 0) {
      std::fprintf(stderr, "server_merge_bench: a run failed (%s, %s)\n", side.name.c_str(), into);
      return false;
    }
    a.push_back(ta);
    p.push_back(tp);
    ratios.push_back(tp / ta);
  }
  if (Rows(anchor.data + "AMP.dat") != Rows(side.data + "AMP.dat")) {
    std::fprintf(stderr, "server_merge_bench: the comparisons differ (%s, %s)\n", side.name.c_str(), into);
    return false;
  }
  std::printf("ratio %s_%s: %.2f (%.2f s / %.2f s, median of %d pairs)\n", side.name.c_str(), into, Median(ratios),
              Median(p), Median(a), pairs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int records = 1000000, pairs = 1;
  ReadOptions(argc, argv, records, pairs);
  testsupport::TempDir dir;
  bench::ThrowawayServer server(dir.file("server.state"));
  if (!server.ok()) {
    std::fprintf(stderr, "server_merge_bench: the server did not start\n");
    return 1;
  }
  const std::string files = dir.with_slash() + "data/";
  const std::string place = server.database() + "bench/";
  const std::string local_place = server.database() + "local/";
  std::filesystem::create_directory(files);
  std::printf("%d records per input file, %d pair(s)\n", records, pairs);
  if (!MakeInputs(files + "amn01002.dat", place + "amn01002.dat", records)) return 1;
  const Side anchor{"files", files, files + "amn01002.dat"};
  const Side sides[] = {{"server", place, place + "amn01002.dat"},
                        {"local_inputs", local_place, files + "amn01002.dat"}};
  for (const char* into : {"new", "existing"})
    for (const auto& side : sides)
      if (!CompareWithTheAnchor(anchor, side, into, pairs)) return 1;
  return 0;
}
