/*
 * Measures programs as child processes and prints how two sides compare. Spawn does not start the
 * program directly: it starts this same executable again with `measure`, a report file and the
 * program's arguments, so the benchmark's main must hand that step to MeasureChild. MeasureChild
 * runs the program and writes one line of three numbers, which Spawn reads back into a Run.
 * Compare collects such Runs from both sides' functions, pair by pair, and prints medians and
 * ranges. A failed run or differing outcomes end the whole process with exit code 1.
 */
#include "bench/paired_runs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;

// The process id keeps benchmarks running at the same time apart, the counter keeps calls apart:
// process 41 gets paired_runs.41.1.report, then paired_runs.41.2.errors.
std::string TemporaryName(const char* what) {
  static int serial = 0;
  return fs::temp_directory_path() /
         ("paired_runs." + std::to_string(::getpid()) + "." + std::to_string(++serial) + "." + what);
}

void FailedRun(const std::vector<std::string>& program, const std::string& errors) {
  std::ifstream in(errors);
  std::cerr << "failed:";
  for (const auto& a : program) std::cerr << " " << a;
  std::cerr << "\n" << std::string(std::istreambuf_iterator<char>(in), {});
  fs::remove(errors);
  std::exit(1);
}

// Sorts its own copy, so the caller's vector stays in pair order. An even count averages the
// middle two: 1, 2, 4, 10 gives 3. The vector must not be empty, so Compare needs at least one
// pair.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

// The peak that the kernel reports for a child includes what its parent had
// at the fork; this small process, fresh from exec, is the parent that adds
// next to nothing, whatever the benchmark itself holds.
int MeasureChild(const char* report, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv);
    // Reached only when exec fails; _exit keeps the child from flushing output buffers copied from
    // its parent.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FILE* f = std::fopen(report, "w");
  if (f == nullptr) return 1;
  const auto cpu = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  // Spawn scans these three fields in this order; ru_maxrss is in KiB on Linux.
  std::fprintf(f, "%.6f %ld %.6f\n", seconds, usage.ru_maxrss, cpu(usage.ru_utime) + cpu(usage.ru_stime));
  std::fclose(f);
  // A program killed by a signal has no exit code, so it is passed on as 1 and Spawn still sees a
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

Run Spawn(const std::vector<std::string>& program, const std::string& out) {
  static const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string report = TemporaryName("report"), errors = TemporaryName("errors");
  std::vector<std::string> args = {self, "measure", report};
  args.insert(args.end(), program.begin(), program.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn is
  // done.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The measured program inherits these descriptors through the `measure` process, so its messages
  // land here for FailedRun to show.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int status = 0;
  const bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (started) ::waitpid(pid, &status, 0);
  Run run;
  long peak_kb = 0;
  FILE* f = std::fopen(report.c_str(), "r");
  const bool measured = f != nullptr && std::fscanf(f, "%lf %ld %lf", &run.seconds, &peak_kb, &run.cpu_seconds) == 3;
  if (f != nullptr) std::fclose(f);
  fs::remove(report);
  // The report alone proves nothing, since MeasureChild writes it for a failing program too.
  if (!started || !measured || !WIFEXITED(status) || WEXITSTATUS(status) != 0) FailedRun(program, errors);
  fs::remove(errors);
  run.peak_mb = static_cast<double>(peak_kb) / 1024.0;
  return run;
}

Run Sequence(const std::vector<Run>& runs) {
  Run total;
  for (const Run& r : runs) {
    total.seconds += r.seconds;
    total.cpu_seconds += r.cpu_seconds;
    // The runs never overlap, so peaks of 40 and 60 make 60, not 100.
    total.peak_mb = std::max(total.peak_mb, r.peak_mb);
  }
  return total;
}

void Compare(const std::string& name, const fs::path& work, int pairs, const Side& project, const Side& anchor,
             const SameCheck& same) {
  std::vector<double> p, a, ratios, p_cpu, a_cpu, cpu_ratios;
  double p_peak = 0, a_peak = 0;
  const fs::path pdir = work / (name + "-project"), adir = work / (name + "-anchor");
  for (int i = 0; i < pairs; ++i) {
    for (const auto& d : {pdir, adir}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    project.prepare(pdir);
    anchor.prepare(adir);
    Run rp, ra;
    // Even pairs start with the project, odd ones with the anchor, so neither side always gains
    // from running second.
    if (i % 2 == 0) {
      rp = project.run(pdir);
      ra = anchor.run(adir);
    } else {
      ra = anchor.run(adir);
      rp = project.run(pdir);
    }
    if (i == 0) {
      if (const std::string difference = same(pdir, adir); !difference.empty()) {
        std::cerr << name << ": " << project.name << " and " << anchor.name << " do not agree: " << difference << "\n";
        std::exit(1);
      }
    }
    p.push_back(rp.seconds);
    a.push_back(ra.seconds);
    // Divided within the pair, whose runs share the machine's load of the moment. Times of 2/1,
    // 9/3 and 4/4 give a median ratio of 2, while the medians 4 and 3 would give 1.33.
    ratios.push_back(rp.seconds / ra.seconds);
    p_cpu.push_back(rp.cpu_seconds);
    a_cpu.push_back(ra.cpu_seconds);
    cpu_ratios.push_back(rp.cpu_seconds / ra.cpu_seconds);
    p_peak = std::max(p_peak, rp.peak_mb);
    a_peak = std::max(a_peak, ra.peak_mb);
  }
  fs::remove_all(pdir);
  fs::remove_all(adir);
  std::printf(
      "ratio %s: %.2f (%.2f-%.2f over %d pairs; %s %.3f s, %.3f CPU-s, %.1f MB; %s %.3f s, %.3f CPU-s, %.1f MB)\n",
      name.c_str(), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), pairs, project.name.c_str(), Median(p), Median(p_cpu), p_peak,
      anchor.name.c_str(), Median(a), Median(a_cpu), a_peak);
  std::printf("ratio cpu-%s: %.2f (%.2f-%.2f)\n", name.c_str(), Median(cpu_ratios),
              *std::min_element(cpu_ratios.begin(), cpu_ratios.end()),
              *std::max_element(cpu_ratios.begin(), cpu_ratios.end()));
  std::fflush(stdout);
}

}  // namespace bench
