// Two ways of doing the same thing, run side by side on a shared machine:
// each run a process of its own in a fresh directory prepared from the same
// starting files, the sides alternating (A B, B A, ...), the outcome of the
// first pair checked to be the same on both sides.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, of the process and its children
  double peak_mb = 0;      // resident, of the process and its children
};

// Runs a program to its end, its standard output into `out` when given; its
// wall time, CPU time and peak memory. A failed run ends the benchmark with what the
// program said.
Run Spawn(const std::vector<std::string>& program, const std::string& out = "");

// The `measure` step of a benchmark program that Spawn calls: runs argv in a
// child of this small process and writes its seconds, CPU seconds and peak
// into `report`.
// The exit code of the program.
int MeasureChild(const char* report, char** argv);

// The runs one after the other, their seconds added up and the highest peak.
Run Sequence(const std::vector<Run>& runs);

struct Side {
  std::string name;  // as the results line names it
  std::function<void(const std::filesystem::path& dir)> prepare;
  std::function<Run(const std::filesystem::path& dir)> run;
};

// What differs between the outcomes in the two directories; empty when
// nothing does.
using SameCheck = std::function<std::string(const std::filesystem::path&, const std::filesystem::path&)>;

// Runs project and anchor `pairs` times each and prints
//   ratio NAME: X (LOW-HIGH over N pairs; project S s, C CPU-s, M MB; anchor S s, C CPU-s, M MB)
//   ratio cpu-NAME: Y (LOW-HIGH)
// with the median of the pairs' ratios of wall time and their range, each
// side's median seconds, median CPU seconds and highest peak, then the
// median and range of the pairs' ratios of CPU time. Ends the benchmark
// when the outcomes differ.
void Compare(const std::string& name, const std::filesystem::path& work, int pairs, const Side& project,
             const Side& anchor, const SameCheck& same);

}  // namespace bench
