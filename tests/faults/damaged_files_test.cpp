// Damaged record files through every command that reads them: a page of
// an index or of the table zeroed, and rows that another tool wrote past
// their field's rules (with SQLite's CHECKs off, or within them but not
// ISO-8859-1), and a byte of SQLite's header changed. Every command gives
// the same verdict on the same file, the one expected of it; a refusing
// merge writes nothing, and a refusing copy makes nothing. A damaged index that no reading goes through is no
// reason to refuse: the table holds every record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

struct Damage {
  const char* what;
  bool in_comparison_file;
  // A page of this b-tree zeroed, the table's or an index's; or else the
  // SQL run on the file, where "{row}" picks a row in the middle.
  std::string zeroed_page_of;
  std::string sql;
  bool refused;  // the verdict every command must give
  // Or else a byte of SQLite's header set to this value.
  long header_offset = -1;
  char header_byte = 0;
};

const std::string kMiddle =
    " WHERE DOCTO_IDENT = (SELECT DOCTO_IDENT FROM AMP ORDER BY DOCTO_IDENT LIMIT 1 OFFSET 500)";
const std::string kUnchecked = "PRAGMA ignore_check_constraints = ON; ";

std::vector<Damage> Damages() {
  return {
      // The record count went through this index, the smallest.
      {"a zeroed page of the index a count would use", false, "AMN_LLAVE3", "", false},
      {"a zeroed page of another index", false, "AMN_LLAVE1", "", false},
      {"a zeroed page of an input's table", false, "AMN", "", true},
      {"a zeroed page of the comparison file's table", true, "AMP", "", true},
      {"a text longer than its field", true, "",
       kUnchecked + "UPDATE AMP SET APELL_NOMB = printf('%.31c', 'X')" + kMiddle, true},
      {"a control character", true, "", "UPDATE AMP SET APELL_NOMB = 'A' || char(9) || 'B'" + kMiddle, true},
      {"a zero byte inside a text", true, "", "UPDATE AMP SET APELL_NOMB = 'A' || char(0) || 'B'" + kMiddle, true},
      {"a character outside ISO-8859-1", true, "", "UPDATE AMP SET APELL_NOMB = 'EURO €'" + kMiddle, true},
      {"a number with more digits than its field", true, "",
       kUnchecked + "UPDATE AMP SET IBC_N = 10000000000" + kMiddle, true},
      {"a rate with more places than its field", true, "", "UPDATE AMP SET TARIFA_N = 0.1234" + kMiddle, true},
      {"a count beyond 32 bits", true, "", kUnchecked + "UPDATE AMP SET DIAS_COT_N = 4294967296" + kMiddle, true},
      {"a control character in an input", false, "",
       "UPDATE AMN SET APELL_NOMB = 'A' || char(27) || 'B' WHERE DOCTO_IDENT = (SELECT DOCTO_IDENT FROM AMN ORDER BY "
       "DOCTO_IDENT LIMIT 1 OFFSET 500)",
       true},
      // The largest root page, which says the file keeps pointer maps of
      // its pages (auto-vacuum): only a write reads them.
      {"a header that says the file keeps pointer maps it has not", true, "", "", true, 53, '\xa2'},
  };
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file's bytes but for SQLite's change counter in its header (bytes 24
// to 27 and 92 to 95), which a switch of the journal mode moves without
// writing a page.
std::string Pages(const fs::path& path) {
  std::string bytes = Bytes(path);
  for (std::size_t at : {24u, 92u})
    if (bytes.size() >= at + 4) bytes.replace(at, 4, 4, '\0');
  return bytes;
}

std::string Sqlite(const fs::path& file, const std::string& sql) {
  const auto r = testsupport::RunCommand({"sqlite3", file.string(), sql});
  EXPECT_EQ(0, r.exit_code) << sql << ": " << r.err;
  return r.out;
}

void SetHeaderByte(const fs::path& file, long offset, char byte) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.put(byte);
  ASSERT_TRUE(static_cast<bool>(out));
}

// Zeros a leaf page of the b-tree, one well inside it.
void ZeroPage(const fs::path& file, const std::string& btree) {
  const long page = std::stol(
      Sqlite(file, "SELECT pageno FROM dbstat WHERE name = '" + btree + "' AND pagetype = 'leaf' LIMIT 1 OFFSET 3"));
  const long size = std::stol(Sqlite(file, "PRAGMA page_size"));
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp((page - 1) * size);
  const std::string zeros(static_cast<std::size_t>(size), '\0');
  out.write(zeros.data(), size);
  ASSERT_TRUE(static_cast<bool>(out));
}

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Large enough for every b-tree to have several leaf pages.
    ASSERT_EQ(0, Ampgen({"sample", "--data", "s", "--employees", "2000"}, root.path().string()).exit_code);
  }
  // A directory with a comparison file made of the sample's current-format
  // file, that file as the input, and a small input to merge.
  fs::path Fresh(int index) {
    const fs::path dir = root.path() / ("case" + std::to_string(index));
    fs::create_directories(dir / "c");
    fs::copy_file(root.path() / "s" / "amn01002.dat", dir / "in.dat");
    fs::copy_file(root.path() / "s" / "amn01003.dat", dir / "small.dat");
    const auto made = Ampgen({"consolidate", "--data", "c", "--delete", "in.dat"}, dir.string());
    EXPECT_EQ(0, made.exit_code) << made.err;
    return dir;
  }

  testsupport::TempDir root;
};

TEST_F(DamagedFiles, EveryCommandGivesTheSameVerdictAndARefusingOneWritesNothing) {
  const auto start = NowNs();
  std::vector<std::string> failures;
  int tried = 0, held = 0, index = 0;
  for (const auto& damage : Damages()) {
    const fs::path dir = Fresh(index++);
    const fs::path damaged = damage.in_comparison_file ? dir / "c" / "AMP.dat" : dir / "in.dat";
    const std::string clean_export = Ampgen({"export", damaged.string()}).out;
    if (damage.header_offset >= 0) SetHeaderByte(damaged, damage.header_offset, damage.header_byte);
    else if (damage.zeroed_page_of.empty()) Sqlite(damaged, damage.sql);
    else ZeroPage(damaged, damage.zeroed_page_of);
    const std::string comparison_before = Pages(dir / "c" / "AMP.dat");
    // Each command, and what it leaves when it refuses.
    struct Command {
      std::vector<std::string> args;
      fs::path left;  // a file that a refusal leaves as it was, or does not make
    };
    std::vector<Command> commands = {
        {{"consolidate", "--data", "c", "--keep", damage.in_comparison_file ? "small.dat" : "in.dat"},
         dir / "c" / "AMP.dat"},
        {{"export", damaged.string()}, {}},
        {{"copy", damaged.string(), "copy.dat"}, dir / "copy.dat"},
    };
    if (damage.in_comparison_file) commands.push_back({{"report", damaged.string()}, {}});
    for (const auto& command : commands) {
      ++tried;
      const auto r = Ampgen(command.args, dir.string());
      std::string problem;
      if (r.exit_code != (damage.refused ? 1 : 0)) {
        problem = "exit " + std::to_string(r.exit_code) + (damage.refused ? ", not refused" : ", refused");
      } else if (damage.refused && command.args[0] == "consolidate" && Pages(command.left) != comparison_before) {
        problem = "the refusing merge wrote into the comparison file";
      } else if (damage.refused && command.args[0] == "copy" && fs::exists(command.left)) {
        problem = "the refusing copy made its target";
      } else if (!damage.refused && command.args[0] == "export" && r.out != clean_export) {
        problem = "exported other records than the undamaged file holds";
      }
      fs::remove(dir / "copy.dat");
      if (problem.empty()) ++held;
      else failures.push_back(std::string(damage.what) + ", " + command.args[0] + ": " + problem + "\n" + r.err);
    }
  }
  std::printf("Damaged record files: %zu damages, %d commands tried, %d held; %.1f s\n", Damages().size(), tried, held,
              SecondsSince(start));
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

}  // namespace
}  // namespace faults
