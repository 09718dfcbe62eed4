// CSV cells and lines far longer than any record holds, made 200 MB long:
// `import` refuses each as soon as it passes what a field takes, with a short
// message naming its line and column, writes nothing, and holds no more
// memory than for a small file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHugeBytes = std::size_t{200} << 20;
// What a refusal may take beyond a small import's memory; the old reader
// held the cell several times over.
constexpr long kMoreMemoryKib = 32 << 10;
constexpr std::size_t kLongestMessage = 1024;

struct Case {
  const char* what;
  std::string before;  // the CSV up to the huge part
  std::string piece;   // repeated for kHugeBytes
  std::string after;
  std::vector<std::string> said;  // each in the message
};

std::vector<Case> Cases() {
  return {
      {"a quoted cell",
       "ANO,APELL_NOMB\r\n2024,\"",
       "A",
       "\"\r\n",
       {"line 2, column 2: \"AAAA", "…\" (209715200 characters) is longer than any field takes"}},
      {"a cell without quotes, after a cell of two lines",
       "ANO,APELL_NOMB\n2024,\"two\nlines\"\n2024,",
       "Ñ",
       "\n",
       {"line 4, column 2: \"ÑÑÑÑ", "…\" (104857600 characters) is longer than any field takes"}},
      // 32 bytes, 31 characters.
      {"a cell with doubled quotes",
       "ANO,APELL_NOMB\n2024,\"",
       "\"\"" + std::string(30, 'Q'),
       "\"\n",
       {"line 2, column 2: \"\"QQQQ", "…\" (203161600 characters)"}},
      {"a quoted name in the header",
       "ANO,\"",
       "B",
       "\"\n2024,x\n",
       {"line 1, column 2: \"BBBB", "…\" (209715200 characters) is longer than the name of any field"}},
      {"a name without quotes in the header",
       "",
       "C",
       ",ANO\n",
       {"line 1, column 1: \"CCCC", "…\" (209715200 characters) is longer than the name of any field"}},
      {"a line of commas", "ANO,MES\n2024,03\n", ",", "\n", {"line 3: more than ", " values; no record has that many"}},
      {"a header of commas", "", ",", "\nANO\n", {"line 1: more than ", " columns; no record has that many"}},
      {"a quoted cell that is never closed",
       "ANO,APELL_NOMB\n2024,\"x\ny\"\n2024,\"",
       "D",
       "",
       {"line 4: a quoted field is not closed"}},
  };
}

// Written a mebibyte at a time, so that the test holds no more than that.
void WriteHugeCsv(const fs::path& path, const Case& c) {
  std::string chunk;
  while (chunk.size() + c.piece.size() <= (std::size_t{1} << 20)) chunk += c.piece;
  std::ofstream out(path, std::ios::binary);
  out << c.before;
  for (std::size_t written = 0; written < kHugeBytes; written += chunk.size()) out << chunk;
  out << c.after;
  ASSERT_TRUE(out.flush().good()) << path;
}

TEST(HugeCells, AreRefusedAtOnceWithAShortMessageInFlatMemory) {
  const auto start = NowNs();
  testsupport::TempDir root;
  std::ofstream(root.file("small.csv")) << "ANO,APELL_NOMB\n2024,PEÑA\n";
  const auto small = Ampgen({"import", "current", "small.csv", "small.dat"}, root.path().string());
  ASSERT_EQ(0, small.exit_code) << small.err;

  std::vector<std::string> failures;
  int held = 0;
  for (const auto& c : Cases()) {
    const fs::path dir = root.path() / "case";
    fs::create_directory(dir);
    WriteHugeCsv(dir / "in.csv", c);
    const auto r = Ampgen({"import", "current", "in.csv", "out.dat"}, dir.string());
    std::string problem;
    if (r.exit_code != 1) problem += "exit " + std::to_string(r.exit_code) + "; ";
    if (r.err.size() > kLongestMessage) problem += std::to_string(r.err.size()) + " bytes of messages; ";
    for (const auto& s : c.said)
      if (r.err.find(s) == std::string::npos) problem += "does not say " + s + "; ";
    if (r.err.find("nothing written") == std::string::npos) problem += "does not say nothing was written; ";
    if (DirectoryNames(dir) != std::set<std::string>{"in.csv"}) problem += "wrote a file; ";
    if (r.peak_memory_kib > small.peak_memory_kib + kMoreMemoryKib)
      problem += "held " + std::to_string(r.peak_memory_kib >> 10) + " MiB where a small file takes " +
                 std::to_string(small.peak_memory_kib >> 10) + "; ";
    if (problem.empty()) ++held;
    else failures.push_back(std::string(c.what) + ": " + problem + "\n" + r.err.substr(0, kLongestMessage));
    fs::remove_all(dir);
  }
  std::printf("Huge cells: %zu tried, %d held; %.1f s\n", Cases().size(), held, SecondsSince(start));
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

}  // namespace
}  // namespace faults
