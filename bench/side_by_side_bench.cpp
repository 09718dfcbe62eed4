// Every command of the module side by side with what a user would run
// instead, on the very same files: the anchor is the sqlite3 shell with its
// defaults (a rollback journal, no PRAGMA), fed what a user who knows SQL
// would type, or another program made for the job.
//
//   merge-new      `ampgen consolidate --keep` of the current-format file into
//                  an empty comparison file, against ATTACH and one INSERT ...
//                  SELECT ... ON CONFLICT DO UPDATE in the shell;
//   merge-keep     the same into a comparison file that holds every row
//                  already, each one rewritten;
//   merge-typical  the previous-format file, then the current one --keep,
//                  against one statement per file, in a shell run each;
//   report-csv     `ampgen report --csv` of the typical comparison, against
//                  one query through `sqlite3 -csv -header`, the totals and
//                  a filtered scan for each kind. The shell quotes
//                  more fields than ampgen does (those with a blank or a
//                  non-ASCII character, and empty ones), which says the
//                  same: the outputs are compared record by record;
//   report-xlsx    `ampgen report --xlsx`, against workbook_anchor, a C
//                  program writing the same cells with libxlsxwriter in
//                  constant-memory mode;
//   import         `ampgen import` of the current file's CSV, against the
//                  shell's `.import --csv` of the same CSV with each record's
//                  sequence into the project's own table (WITHOUT ROWID, its
//                  rules, keys and indexes);
//   export         `ampgen export`, against `sqlite3 -csv -header` of the
//                  same columns with their decimals;
//   copy           `ampgen copy` of the current file to a throw-away
//                  PostgreSQL server, against `sqlite3 -csv | psql -c
//                  '\copy ...'` into a table like the one ampgen makes.
//
// The input files are made once per size by the project's own store. Every
// run is a process of its own in a fresh directory, on a copy of the same
// starting files; the sides alternate (A B, B A, ...) because the machine
// may be shared, and the outcomes of the first pair are checked to be the
// same: the same rows in the comparison files and tables, the same CSV
// records, the same cells.
//
//   build/bench/side_by_side_bench [--sizes 100000,1000000,3000000] [--pairs 3] [--only CASE,...]
//
// Run it under `taskset -c 0,1` for a 2-core machine: both sides inherit it.
//
// Prints per case and size
//   ratio NAME-SIZE: X (LOW-HIGH over N pairs; ampgen S s, C CPU-s, M MB; ANCHOR S s, C CPU-s, M MB)
//   ratio cpu-NAME-SIZE: Y (LOW-HIGH)
// with the median of the pairs' ratios (ampgen's time over the anchor's)
// and their range, then each side's median time, median CPU time (user and
// system) and highest peak memory; then the median and range of the ratios
// of CPU time.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "bench/same_results.h"
#include "bench/shell_anchor.h"
#include "bench/side_by_side_inputs.h"
#include "bench/throwaway_server.h"
#include "bench/workbook_cells.h"
#include "records/layouts/amn_record.h"

namespace {

namespace fs = std::filesystem;
using bench::Run;
using bench::Side;
using bench::Spawn;

const std::string kAmpgen = AMPGEN_PROGRAM;
const std::string kShellName = "sqlite3 shell";

// The starting files of one size.
struct Inputs {
  std::string size;      // "1M"
  std::string amn, amv;  // the two input files
  std::string empty;     // an empty comparison file
  std::string kept;      // the comparison after the current file: every row of it
  std::string typical;   // after the previous file, then the current: rows of every kind
  std::string csv;       // the current file as ampgen exports it
  std::string seq_csv;   // the same with each record's sequence, for the shell
};

std::string SizeName(int n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

Inputs MakeSizeInputs(const fs::path& dir, int n) {
  const auto started = std::chrono::steady_clock::now();
  fs::create_directories(dir / "kept");
  fs::create_directories(dir / "typical");
  bench::MakeInputs(dir, n);
  Inputs in{SizeName(n),
            (dir / "amn01002.dat").string(),
            (dir / "amv01002.dat").string(),
            (dir / "empty-AMP.dat").string(),
            (dir / "kept" / "AMP.dat").string(),
            (dir / "typical" / "AMP.dat").string(),
            (dir / "amn01002.csv").string(),
            (dir / "amn01002-seq.csv").string()};
  bench::MakeEmptyComparisonFile(in.empty);
  fs::copy_file(in.empty, in.kept);
  fs::copy_file(in.empty, in.typical);
  Spawn({kAmpgen, "consolidate", "--data", (dir / "kept").string(), "--keep", in.amn});
  Spawn({kAmpgen, "consolidate", "--data", (dir / "typical").string(), "--previous", "--keep", in.amv});
  Spawn({kAmpgen, "consolidate", "--data", (dir / "typical").string(), "--keep", in.amn});
  Spawn({kAmpgen, "export", in.amn, "-o", in.csv});
  Spawn(bench::Shell(in.amn, {"-csv", "-header"}, {bench::ImportCsvQuery()}), in.seq_csv);
  std::printf("inputs of %d records per format made in %.1f s; load average %.2f\n", n,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), LoadAverage());
  std::fflush(stdout);
  return in;
}

// A side that starts from a copy of `start` as the directory's AMP.dat.
std::function<void(const fs::path&)> From(const std::string& start) {
  return [start](const fs::path& dir) { fs::copy_file(start, dir / "AMP.dat"); };
}
void Nothing(const fs::path&) {}

std::string SameComparisons(const fs::path& p, const fs::path& a) {
  return bench::SameRows((p / "AMP.dat").string(), bench::ComparisonRowsSelect(), (a / "AMP.dat").string(),
                         bench::ComparisonRowsSelect());
}

// Runs of consolidate, one after the other, each with its arguments.
std::function<Run(const fs::path&)> Consolidate(const std::vector<std::vector<std::string>>& runs) {
  return [runs](const fs::path& dir) {
    std::vector<Run> done;
    for (const auto& args : runs) {
      std::vector<std::string> argv = {kAmpgen, "consolidate", "--data", dir.string()};
      argv.insert(argv.end(), args.begin(), args.end());
      done.push_back(Spawn(argv));
    }
    return bench::Sequence(done);
  };
}

// The shell merging each input file (previous format or not) in a run of its own.
std::function<Run(const fs::path&)> MergeByHand(const std::vector<std::pair<std::string, bool>>& inputs) {
  return [inputs](const fs::path& dir) {
    std::vector<Run> done;
    for (const auto& [input, previous] : inputs)
      done.push_back(Spawn(bench::Shell((dir / "AMP.dat").string(), {}, bench::MergeCommands(input, previous))));
    return bench::Sequence(done);
  };
}

void MergeCases(const Inputs& in, const fs::path& work, int pairs, const std::function<bool(const char*)>& wanted) {
  if (wanted("merge-new"))
    bench::Compare("merge-new-" + in.size, work, pairs, {"ampgen", From(in.empty), Consolidate({{"--keep", in.amn}})},
                   {kShellName, From(in.empty), MergeByHand({{in.amn, false}})}, SameComparisons);
  if (wanted("merge-keep"))
    bench::Compare("merge-keep-" + in.size, work, pairs, {"ampgen", From(in.kept), Consolidate({{"--keep", in.amn}})},
                   {kShellName, From(in.kept), MergeByHand({{in.amn, false}})}, SameComparisons);
  if (wanted("merge-typical"))
    bench::Compare("merge-typical-" + in.size, work, pairs,
                   {"ampgen", From(in.empty), Consolidate({{"--previous", "--keep", in.amv}, {"--keep", in.amn}})},
                   {kShellName, From(in.empty), MergeByHand({{in.amv, true}, {in.amn, false}})}, SameComparisons);
}

std::string SameCsv(const fs::path& p, const fs::path& a) {
  return bench::SameCsvRecords((p / "out.csv").string(), (a / "out.csv").string());
}

void ReportCases(const Inputs& in, const fs::path& work, int pairs, const std::function<bool(const char*)>& wanted) {
  if (wanted("report-csv"))
    bench::Compare("report-csv-" + in.size, work, pairs,
                   {"ampgen", Nothing,
                    [&](const fs::path& dir) {
                      return Spawn({kAmpgen, "report", in.typical, "--csv"}, (dir / "out.csv").string());
                    }},
                   {kShellName, Nothing,
                    [&](const fs::path& dir) {
                      return Spawn(bench::Shell(in.typical, {"-csv", "-header"}, {bench::ReportCsvQuery()}),
                                   (dir / "out.csv").string());
                    }},
                   SameCsv);
  if (wanted("report-xlsx"))
    bench::Compare("report-xlsx-" + in.size, work, pairs,
                   {"ampgen", Nothing,
                    [&](const fs::path& dir) {
                      return Spawn({kAmpgen, "report", in.typical, "--xlsx", (dir / "out.xlsx").string()});
                    }},
                   {"workbook_anchor", Nothing,
                    [&](const fs::path& dir) {
                      return Spawn({WORKBOOK_ANCHOR, in.typical, (dir / "out.xlsx").string()});
                    }},
                   [](const fs::path& p, const fs::path& a) {
                     return bench::SameWorkbookCells((p / "out.xlsx").string(), (a / "out.xlsx").string());
                   });
}

void FileCases(const Inputs& in, const fs::path& work, int pairs, const std::function<bool(const char*)>& wanted) {
  if (wanted("import"))
    bench::Compare(
        "import-" + in.size, work, pairs,
        {"ampgen", Nothing,
         [&](const fs::path& dir) {
           return Spawn({kAmpgen, "import", "current", in.csv, (dir / "amn.dat").string()});
         }},
        {kShellName, [&](const fs::path& dir) { bench::MakeImportTable(in.amn, (dir / "amn.dat").string()); },
         [&](const fs::path& dir) {
           return Spawn(
               bench::Shell((dir / "amn.dat").string(), {}, {".import --csv --skip 1 " + in.seq_csv + " AMN"}));
         }},
        [](const fs::path& p, const fs::path& a) {
          return bench::SameRows((p / "amn.dat").string(), bench::CurrentRowsSelect("SEQ"), (a / "amn.dat").string(),
                                 bench::CurrentRowsSelect("SEQ"));
        });
  if (wanted("export"))
    bench::Compare(
        "export-" + in.size, work, pairs,
        {"ampgen", Nothing,
         [&](const fs::path& dir) {
           return Spawn({kAmpgen, "export", in.amn}, (dir / "out.csv").string());
         }},
        {kShellName, Nothing,
         [&](const fs::path& dir) {
           return Spawn(bench::Shell(in.amn, {"-csv", "-header"}, {bench::ExportQuery()}), (dir / "out.csv").string());
         }},
        SameCsv);
}

// Drops a place of the server with its files.
void DropPlace(const bench::ThrowawayServer& server, const std::string& place) {
  bool ok = false;
  bench::Psql(server,
              "DROP SCHEMA IF EXISTS \"" + place +
                  "\" CASCADE; DO $$ BEGIN IF to_regclass('ampgen.record_files') "
                  "IS NOT NULL THEN DELETE FROM ampgen.record_files WHERE place = '" +
                  place + "'; END IF; END $$",
              ok);
}

// The user's way: the shell prints the file's rows as CSV, and psql's \copy
// takes them into a table like the one ampgen makes (its columns, rules and
// keys), empty texts as texts.
std::string CopyByHand(const std::string& table) {
  std::string texts;
  for (const auto& f : records::kAmnLayout.fields)
    if (f.kind == records::FieldKind::kText) texts += (texts.empty() ? "\"" : ", \"") + std::string(f.name) + "\"";
  return "\\copy " + table + " FROM pstdin WITH (FORMAT csv, FORCE_NOT_NULL (" + texts + "))";
}

void CopyCase(const Inputs& in, const fs::path& work, int pairs, const bench::ThrowawayServer& server) {
  const std::string reference = "copy_reference_" + in.size, anchor_table = "copy_anchor.amn";
  Spawn({kAmpgen, "copy", in.amn, server.database() + reference + "/amn01002.dat"});
  auto place = std::make_shared<std::string>();
  auto serial = std::make_shared<int>(0);
  Side project{"ampgen",
               [&, place, serial](const fs::path&) {
                 if (!place->empty()) DropPlace(server, *place);
                 *place = "copy_" + in.size + "_" + std::to_string(++*serial);
               },
               [&, place](const fs::path&) {
                 return Spawn({kAmpgen, "copy", in.amn, server.database() + *place + "/amn01002.dat"});
               }};
  Side anchor{"sqlite3 | psql",
              [&](const fs::path&) {
                bool ok = false;
                bench::Psql(server,
                            "CREATE SCHEMA IF NOT EXISTS copy_anchor; DROP TABLE IF EXISTS " + anchor_table +
                                "; CREATE TABLE " + anchor_table + " (LIKE \"" + reference +
                                "\".\"amn01002.dat\" INCLUDING ALL)",
                            ok);
                if (!ok) std::exit(1);
              },
              [&](const fs::path&) {
                return Spawn({"bash", "-o", "pipefail", "-c",
                              "sqlite3 -init /dev/null -csv \"$1\" 'SELECT * FROM AMN' | "
                              "PGCLIENTENCODING=UTF8 psql -X -q -v ON_ERROR_STOP=1 -d \"$2\" -c \"$3\"",
                              "copy-by-hand", in.amn, server.database_name(), CopyByHand(anchor_table)});
              }};
  bench::Compare("copy-" + in.size, work, pairs, project, anchor, [&, place](const fs::path&, const fs::path&) {
    return bench::SameServerRows(server, "\"" + *place + "\".\"amn01002.dat\"", anchor_table);
  });
  DropPlace(server, *place);
  DropPlace(server, reference);
  DropPlace(server, "copy_anchor");
}

// The benchmark's directory, removed with what is in it at the end.
struct WorkDirectory {
  fs::path path;
  ~WorkDirectory() { fs::remove_all(path); }
};

struct Options {
  std::vector<int> sizes = {100000, 1000000, 3000000};
  int pairs = 3;
  std::string only;
};

bool ReadOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--pairs") {
      options.pairs = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--sizes") {
      options.sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string s; std::getline(list, s, ',');) options.sizes.push_back(std::atoi(s.c_str()));
    } else if (option == "--only") {
      options.only = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "measure") return bench::MeasureChild(argv[2], argv + 3);
  if (argc == 4 && std::string(argv[1]) == "make-inputs") {  // for a profiler, and peak_memory_bench
    bench::MakeInputs(argv[2], std::atoi(argv[3]));
    bench::MakeEmptyComparisonFile((fs::path(argv[2]) / "empty-AMP.dat").string());
    return 0;
  }
  Options options;
  if (!ReadOptions(argc, argv, options)) {
    std::cerr << "usage: side_by_side_bench [--sizes N,N,...] [--pairs N] [--only CASE]\n";
    return 2;
  }
  // --only takes a case, part of its name, or several of either between commas.
  auto wanted = [&](const char* c) {
    if (options.only.empty()) return true;
    std::stringstream list(options.only);
    for (std::string part; std::getline(list, part, ',');)
      if (!part.empty() && std::string(c).find(part) != std::string::npos) return true;
    return false;
  };
  char pattern[] = "/tmp/side_by_side_bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  // Static, so that a run that fails, which ends the program, still stops
  // the server and then removes the files.
  static const WorkDirectory removed_at_exit{work};
  static std::unique_ptr<bench::ThrowawayServer> server;
  if (wanted("copy")) {
    server = std::make_unique<bench::ThrowawayServer>((work / "server.state").string());
    if (!server->ok()) {
      std::cerr << "side_by_side_bench: the server did not start\n";
      return 1;
    }
  }
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  std::printf("%d pairs per case on %d processors; load average %.2f\n", options.pairs, usable, LoadAverage());
  for (const int n : options.sizes) {
    const fs::path dir = work / ("inputs-" + SizeName(n));
    const Inputs in = MakeSizeInputs(dir, n);
    MergeCases(in, work, options.pairs, wanted);
    ReportCases(in, work, options.pairs, wanted);
    FileCases(in, work, options.pairs, wanted);
    if (server) CopyCase(in, work, options.pairs, *server);
    std::printf("load average %.2f\n", LoadAverage());
    fs::remove_all(dir);
  }
  return 0;
}
