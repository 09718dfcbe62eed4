// The module side by side with what a user who knows SQL would do by hand on
// the very same files, through the sqlite3 library and the sqlite3 shell:
//
//   merge   `ampgen consolidate` against one INSERT ... SELECT ... ON
//           CONFLICT DO UPDATE per input file, in one transaction;
//   export  `ampgen export` against the shell printing the table as CSV;
//   import  `ampgen import` against the shell's `.import --csv` into a table
//           of the same columns and key.
//
// For every size the input files are made once, by the project's own store:
// both formats, Latin-1 names, three periods, employees in one format only,
// other cases than 00, the three month styles, a few repeated keys. Every
// run is a process of its own on a copy of the same starting file; project
// and anchor alternate (A B, B A, ...) because the machine may be shared.
// The comparison files of both sides are checked to hold the same rows.
//
//   build/bench/side_by_side_bench [--sizes 10000,100000,1000000] [--pairs 3]
//
// Prints per case `ratio NAME: X (project s / anchor s, median of N pairs)`
// and the peak resident memory of each side.
#include <sqlite3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "records/latin1.h"
#include "records/record_file.h"
#include "tests/support/record_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kAmpKey = "ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT";

// ---------------------------------------------------------------- the anchor

// The hand-written statements. The previous format takes its company and
// branch from the file's name, as the module does (amv01002.dat: 01, 002).
std::string CurrentStatement() {
  return std::string("INSERT INTO AMP (ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, TIPO_ID, APELL_NOMB, SAL_BAS, "
                     "IBC_N, TARIFA_N, COTIZ_OBL_N, DIAS_COT_N) "
                     "SELECT ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, TIPO_ID, APELL_NOMB, SAL_BAS, "
                     "IBC, TARIFA, COTIZ_OBL, DIAS_COT FROM src.AMN WHERE true ORDER BY ") +
         kAmpKey + ", SEQ ON CONFLICT (" + kAmpKey +
         ") DO UPDATE SET TIPO_ID = excluded.TIPO_ID, APELL_NOMB = excluded.APELL_NOMB, SAL_BAS = excluded.SAL_BAS, "
         "IBC_N = excluded.IBC_N, TARIFA_N = excluded.TARIFA_N, COTIZ_OBL_N = excluded.COTIZ_OBL_N, "
         "DIAS_COT_N = excluded.DIAS_COT_N";
}

std::string PreviousStatement(const std::string& company, const std::string& branch) {
  return "INSERT INTO AMP (ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, TIPO_ID, APELL_NOMB, SAL_BAS, "
         "IBC, TARIFA, COTIZ_OBL, DIAS_COT) "
         "SELECT ANO_P, printf('%02d', CAST(trim(MES_P) AS INTEGER)), '" +
         company + "', '" + branch +
         "', SERVICIO, DOCTO_IDENT, 'C', substr(rtrim(APELLIDO) || ' ' || rtrim(NOMBRE), 1, 30), 0, IBC, 0, VALOR, 0 "
         "FROM src.AMV WHERE CASO IN ('00', '0') ORDER BY SERVICIO, APELLIDO, SEQ ON CONFLICT (" +
         kAmpKey +
         ") DO UPDATE SET TIPO_ID = excluded.TIPO_ID, APELL_NOMB = excluded.APELL_NOMB, SAL_BAS = excluded.SAL_BAS, "
         "IBC = excluded.IBC, TARIFA = excluded.TARIFA, COTIZ_OBL = excluded.COTIZ_OBL, DIAS_COT = excluded.DIAS_COT";
}

void Check(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
  std::cerr << what << ": " << sqlite3_errmsg(db) << "\n";
  std::exit(1);
}

// One input file merged into the comparison file by hand, as the user would
// in the shell: ATTACH, BEGIN, the statement, COMMIT.
int AnchorMerge(const std::string& comparison, const std::string& format, const std::string& input) {
  sqlite3* db = nullptr;
  Check(db, sqlite3_open(comparison.c_str(), &db), "open");
  Check(db, sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr),
        "pragma");
  sqlite3_stmt* attach = nullptr;
  Check(db, sqlite3_prepare_v2(db, "ATTACH ?1 AS src", -1, &attach, nullptr), "attach");
  sqlite3_bind_text(attach, 1, input.c_str(), -1, SQLITE_TRANSIENT);
  Check(db, sqlite3_step(attach), "attach");
  sqlite3_finalize(attach);
  const std::string name = fs::path(input).filename().string();
  const std::string sql =
      format == "previous" ? PreviousStatement(name.substr(3, 2), name.substr(5, 3)) : CurrentStatement();
  Check(db, sqlite3_exec(db, ("BEGIN IMMEDIATE; " + sql + "; COMMIT").c_str(), nullptr, nullptr, nullptr), "merge");
  Check(db, sqlite3_exec(db, "DETACH src; PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), "detach");
  sqlite3_close(db);
  return 0;
}

// ------------------------------------------------------------ the input files

const char* const kSurnames[] = {"NÚÑEZ", "PEÑA", "GARCÍA", "ÁLVAREZ", "MUÑOZ", "RAMÍREZ", "CASTAÑO", "LÓPEZ",
                                 "SÁNCHEZ", "GÓMEZ", "DÍAZ", "QUIÑONES", "ACUÑA", "IBÁÑEZ", "HERNÁNDEZ", "PÉREZ"};
const char* const kNames[] = {"MARÍA", "JOSÉ", "ROCÍO", "IÑAKI", "JULIÁN", "LUCÍA", "ANDRÉS", "SOFÍA"};

std::string Latin1(const std::string& utf8) { return *records::Utf8ToLatin1(utf8); }

// Writes the records that `make(i, record)` fills, in one transaction.
template <class Record>
void WriteFile(const std::string& path, int count, const std::function<void(int, Record&)>& make) {
  records::FileNameVariable name{};
  name.Assign(path);
  records::RecordFile<Record> file(name);
  auto status = file.Open(records::Access::kCreateNew);
  if (status.ok()) status = file.Begin();
  for (int i = 0; i < count && status.ok(); ++i) {
    file.buffer() = testsupport::Cleared<Record>();
    make(i, file.buffer());
    status = file.Add();
  }
  if (status.ok()) status = file.Commit();
  if (!status.ok()) {
    std::cerr << path << ": " << status.reason() << "\n";
    std::exit(1);
  }
  file.Close();
}

// `records` records per format over three periods. An employee is a number;
// the current format has employees 0 to n-1, the previous format employees
// n/10 to n + n/10 - 1, so a tenth of each is in one format only. Every
// 500th record repeats the key of the one before.
void MakeInputs(const fs::path& dir, int records) {
  std::mt19937 rng(7);
  std::vector<int> order(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);  // added in no particular order
  auto employee_of = [&](int i) { return i % 500 == 499 ? (i - 1) / 3 : i / 3; };

  WriteFile<records::AMN>((dir / "amn01002.dat").string(), records, [&](int k, records::AMN& r) {
    const int i = order[static_cast<std::size_t>(k)];
    const int e = employee_of(i);
    const int period = (i % 500 == 499 ? i - 1 : i) % 3 + 1;
    r.ANO = "2024";
    r.MES = "0" + std::to_string(period);
    r.EMP_SS = "01";
    r.SUCURSAL = "002";
    r.SERVICIO = e % 4 == 0 ? "02" : "01";
    r.DOCTO_IDENT = std::to_string(10000000 + e);
    r.TIPO_ID = "C";
    r.APELL_NOMB = Latin1(std::string(kSurnames[e % 16]) + " " + kSurnames[(e / 16) % 16] + " " + kNames[e % 8]);
    testsupport::SetPacked(r.SAL_BAS, 1300000 + e % 1000 * 1000);
    testsupport::SetPacked(r.IBC, 1300000 + e % 1000 * 1000 + period * 10);
    testsupport::SetPacked(r.TARIFA, 0.16);
    testsupport::SetPacked(r.COTIZ_OBL, 208000 + e % 1000 * 160);
    r.DIAS_COT = 30;
  });

  const char* const months[] = {"0", "", " "};  // "01", "1 ", " 1"
  WriteFile<records::AMV>((dir / "amv01002.dat").string(), records, [&](int k, records::AMV& r) {
    const int i = order[static_cast<std::size_t>(k)];
    const int e = employee_of(i) + records / 30;
    const int period = (i % 500 == 499 ? i - 1 : i) % 3 + 1;
    const std::string digit = std::to_string(period);
    const std::string style = months[i % 3];
    r.ANO_P = "2024";
    r.MES_P = style == "0" ? "0" + digit : style == "" ? digit : " " + digit;
    r.NRO_AFILIAC = std::to_string(90000000000000LL + e);
    r.SERVICIO = e % 4 == 0 ? "02" : "01";
    // Mostly 00, some "0 ", some other cases that the module passes over.
    r.CASO = i % 20 == 7 ? "01" : i % 20 == 11 ? "0" : "00";
    r.CIA = "0001";
    r.RESTOEMP = std::to_string(e % 100000000);
    r.APELLIDO = Latin1(std::string(kSurnames[e % 16]) + " " + kSurnames[(e / 16) % 16]);
    r.NOMBRE = Latin1(kNames[e % 8]);
    r.DOCTO_IDENT = std::to_string(10000000 + e);
    testsupport::SetPacked(r.IBC, 1290000 + e % 1000 * 1000);
    testsupport::SetPacked(r.VALOR, 206400 + e % 1000 * 160);
  });
}

void MakeEmptyComparisonFile(const std::string& path) {
  records::FileNameVariable name{};
  name.Assign(path);
  records::RecordFile<records::AMP> file(name);
  if (!file.Open().ok()) std::exit(1);
  file.Close();
}

// ------------------------------------------------------------------ the runs

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

// Runs the program of `argv` in a child of its own and writes its seconds
// and peak resident memory (kB) into `report`. The peak that the kernel
// reports for a child includes what its parent had at the fork; this small
// process, fresh from exec, is the parent that adds next to nothing.
int Measure(const char* report, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FILE* f = std::fopen(report, "w");
  std::fprintf(f, "%.6f %ld\n", seconds, usage.ru_maxrss);
  std::fclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs a program to its end, its standard output into `out` when given,
// through Measure.
Run Spawn(const std::vector<std::string>& program, const std::string& out = "") {
  static const std::string self = fs::canonical("/proc/self/exe").string();
  static int serial = 0;
  const std::string report = fs::temp_directory_path() / ("side_by_side_bench." + std::to_string(getpid()) + "." +
                                                          std::to_string(++serial));
  std::vector<std::string> args = {self, "measure", report};
  args.insert(args.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // ampgen says what it did
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot run " << args[0] << "\n";
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  long peak_kb = 0;
  FILE* f = std::fopen(report.c_str(), "r");
  const bool measured = f != nullptr && std::fscanf(f, "%lf %ld", &run.seconds, &peak_kb) == 2;
  if (f != nullptr) std::fclose(f);
  fs::remove(report);
  if (!measured || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "failed:";
    for (const auto& a : program) std::cerr << " " << a;
    std::cerr << "\n";
    std::exit(1);
  }
  run.peak_mb = static_cast<double>(peak_kb) / 1024.0;
  return run;
}

// The rows of a comparison file in key order, texts without trailing blanks.
std::vector<std::string> Rows(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string select;
  for (const auto& f : records::kAmpLayout.fields)
    select += (select.empty() ? "" : " || '|' || ") +
              (f.kind == records::FieldKind::kText ? "rtrim(" + std::string(f.name) + ")" : std::string(f.name));
  sqlite3_stmt* stmt = nullptr;
  Check(db, sqlite3_prepare_v2(db, ("SELECT " + select + " FROM AMP ORDER BY " + kAmpKey).c_str(), -1, &stmt, nullptr),
        "rows");
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One side of a case: prepares a fresh directory and runs in it.
struct Side {
  std::function<void(const fs::path& dir)> prepare;
  std::function<Run(const fs::path& dir)> run;
};

// Runs project and anchor alternately, `pairs` times each, and prints the
// ratio of their medians. `same` checks the outcome of the first pair.
void Compare(const std::string& name, const fs::path& work, int pairs, const Side& project, const Side& anchor,
             const std::function<bool(const fs::path&, const fs::path&)>& same) {
  std::vector<double> p, a, ratios;
  double p_peak = 0, a_peak = 0;
  for (int i = 0; i < pairs; ++i) {
    const fs::path pdir = work / (name + "-project"), adir = work / (name + "-anchor");
    for (const auto& d : {pdir, adir}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    project.prepare(pdir);
    anchor.prepare(adir);
    Run rp, ra;
    if (i % 2 == 0) {
      rp = project.run(pdir);
      ra = anchor.run(adir);
    } else {
      ra = anchor.run(adir);
      rp = project.run(pdir);
    }
    if (i == 0 && !same(pdir, adir)) {
      std::cerr << name << ": the project and the anchor do not agree\n";
      std::exit(1);
    }
    p.push_back(rp.seconds);
    a.push_back(ra.seconds);
    ratios.push_back(rp.seconds / ra.seconds);
    p_peak = std::max(p_peak, rp.peak_mb);
    a_peak = std::max(a_peak, ra.peak_mb);
  }
  std::printf("ratio %s: %.2f (%.3f s / %.3f s, median of %d pairs)\n", name.c_str(), Median(ratios), Median(p),
              Median(a), pairs);
  std::printf("peak RSS %s: project %.1f MB, anchor %.1f MB\n", name.c_str(), p_peak, a_peak);
  std::fflush(stdout);
}

std::string SizeName(int n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// The shell's table for .import: the very schema of a current-format file
// as the project makes it (columns, checks, collations, the four keys), but
// for the sequence column, which the CSV does not carry: a table with row
// ids, and the stored key as an index of its own.
void MakeImportTable(const std::string& project_file, const std::string& db_path) {
  sqlite3* project = nullptr;
  sqlite3_open_v2(project_file.c_str(), &project, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  Check(project, sqlite3_prepare_v2(project, "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL", -1, &stmt, nullptr),
        "schema");
  std::string sql;
  while (sqlite3_step(stmt) == SQLITE_ROW) sql += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ";\n";
  sqlite3_finalize(stmt);
  sqlite3_close(project);
  const std::string seq = ", SEQ INTEGER NOT NULL, PRIMARY KEY (";
  const auto at = sql.find(seq);
  const auto end = sql.find(", SEQ)) WITHOUT ROWID, STRICT", at);
  if (at == std::string::npos || end == std::string::npos) {
    std::cerr << "unexpected schema: " << sql << "\n";
    std::exit(1);
  }
  const std::string key = sql.substr(at + seq.size(), end - at - seq.size());
  sql = sql.substr(0, at) + ") STRICT" + sql.substr(end + std::string(", SEQ)) WITHOUT ROWID, STRICT").size()) +
        "CREATE INDEX AMN_LLAVE ON AMN (" + key + ");";
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), "import table");
  sqlite3_close(db);
}

long long CountRows(const std::string& db_path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &stmt, nullptr);
  const long long n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

std::size_t LineCount(const fs::path& file) {
  FILE* f = std::fopen(file.c_str(), "r");
  std::size_t n = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
  std::fclose(f);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::string(argv[1]) == "anchor-merge") return AnchorMerge(argv[2], argv[3], argv[4]);
  if (argc >= 4 && std::string(argv[1]) == "measure") return Measure(argv[2], argv + 3);
  if (argc == 4 && std::string(argv[1]) == "make-inputs") {  // for a profiler
    MakeInputs(argv[2], std::atoi(argv[3]));
    MakeEmptyComparisonFile((fs::path(argv[2]) / "empty-AMP.dat").string());
    return 0;
  }

  std::vector<int> sizes = {10000, 100000, 1000000};
  int pairs = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--pairs") {
      pairs = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--sizes") {
      sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string s; std::getline(list, s, ',');) sizes.push_back(std::atoi(s.c_str()));
    } else if (opt == "--only") {
      only = argv[i + 1];
    } else {
      std::cerr << "usage: side_by_side_bench [--sizes N,N,...] [--pairs N] [--only CASE]\n";
      return 2;
    }
  }
  const std::string ampgen = AMPGEN_PROGRAM;
  char pattern[] = "/tmp/side_by_side_bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;

  for (int n : sizes) {
    const fs::path inputs = work / ("inputs-" + SizeName(n));
    fs::create_directories(inputs);
    const auto made = std::chrono::steady_clock::now();
    MakeInputs(inputs, n);
    const std::string amn = (inputs / "amn01002.dat").string(), amv = (inputs / "amv01002.dat").string();
    const std::string empty = (inputs / "empty-AMP.dat").string();
    MakeEmptyComparisonFile(empty);
    // The starting file of the all-updates case: the current file merged
    // into the empty one, by the project.
    const fs::path kept = inputs / "kept";
    fs::create_directories(kept);
    fs::copy_file(empty, kept / "AMP.dat");
    Spawn({ampgen, "consolidate", "--data", kept.string(), "--keep", amn});
    std::printf("inputs of %d records per format made in %.1f s\n", n,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

    auto from = [](const std::string& start) {
      return [start](const fs::path& dir) { fs::copy_file(start, dir / "AMP.dat"); };
    };
    auto same_rows = [](const fs::path& p, const fs::path& a) {
      return Rows((p / "AMP.dat").string()) == Rows((a / "AMP.dat").string());
    };
    auto consolidate = [&](std::vector<std::string> args) {
      return [&ampgen, args](const fs::path& dir) {
        std::vector<std::string> full = {ampgen, "consolidate", "--data", dir.string()};
        full.insert(full.end(), args.begin(), args.end());
        return Spawn(full);
      };
    };
    auto by_hand = [&self](std::vector<std::pair<std::string, std::string>> steps) {
      return [&self, steps](const fs::path& dir) {
        Run total;
        for (const auto& [format, input] : steps) {
          const Run r = Spawn({self, "anchor-merge", (dir / "AMP.dat").string(), format, input});
          total.seconds += r.seconds;
          total.peak_mb = std::max(total.peak_mb, r.peak_mb);
        }
        return total;
      };
    };
    auto wanted = [&](const std::string& c) { return only.empty() || c.find(only) != std::string::npos; };
    const std::string size = SizeName(n);

    if (wanted("merge-new"))
      Compare("merge-new-" + size, work, pairs, {from(empty), consolidate({"--keep", amn})},
              {from(empty), by_hand({{"current", amn}})}, same_rows);
    if (wanted("merge-keep"))
      Compare("merge-keep-" + size, work, pairs, {from((kept / "AMP.dat").string()), consolidate({"--keep", amn})},
              {from((kept / "AMP.dat").string()), by_hand({{"current", amn}})}, same_rows);
    if (wanted("merge-typical")) {
      auto typical = [&](const fs::path& dir) {
        Run a = consolidate({"--previous", "--keep", amv})(dir);
        Run b = consolidate({"--keep", amn})(dir);
        return Run{a.seconds + b.seconds, std::max(a.peak_mb, b.peak_mb)};
      };
      Compare("merge-typical-" + size, work, pairs, {from(empty), typical},
              {from(empty), by_hand({{"previous", amv}, {"current", amn}})}, same_rows);
    }

    const std::string csv = (inputs / "amn01002.csv").string();
    if (wanted("export")) {
      const std::string select = "SELECT * FROM AMN ORDER BY " + std::string(kAmpKey) + ", SEQ";
      Compare("export-" + size, work, pairs,
              {[](const fs::path&) {},
               [&](const fs::path& dir) { return Spawn({ampgen, "export", amn}, (dir / "out.csv").string()); }},
              {[](const fs::path&) {},
               [&](const fs::path& dir) {
                 return Spawn({"sqlite3", "-readonly", "-csv", "-header", amn, select}, (dir / "out.csv").string());
               }},
              [](const fs::path& p, const fs::path& a) { return LineCount(p / "out.csv") == LineCount(a / "out.csv"); });
    }
    if (wanted("import")) {
      if (!fs::exists(csv)) Spawn({ampgen, "export", amn, "-o", csv});
      Compare("import-" + size, work, pairs,
              {[](const fs::path&) {},
               [&](const fs::path& dir) { return Spawn({ampgen, "import", "current", csv, (dir / "amn.dat").string()}); }},
              {[&](const fs::path& dir) { MakeImportTable(amn, (dir / "amn.dat").string()); },
               [&](const fs::path& dir) {
                 return Spawn({"sqlite3", (dir / "amn.dat").string(), ".import --csv --skip 1 " + csv + " AMN"});
               }},
              [](const fs::path& p, const fs::path& a) {
                return CountRows((p / "amn.dat").string(), "AMN") == CountRows((a / "amn.dat").string(), "AMN");
              });
    }
    fs::remove_all(inputs);
    for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
  }
  fs::remove_all(work);
  return 0;
}
