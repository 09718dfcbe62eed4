// Schema objects that another program planted in a record file, in the
// comparison file and in an input file alike: triggers that delete, rewrite
// or read the merge's own rows, one that does nothing, a view, another
// table and indexes that the store did not make. Every command refuses the
// file, naming what it found, and leaves it byte for byte as it was.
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

struct Plant {
  const char* what;
  std::string sql;    // "{T}" stands for the file's table
  std::string named;  // what the refusal says it found
};

std::vector<Plant> Plants() {
  return {
      {"a trigger that deletes rows", "CREATE TRIGGER t AFTER INSERT ON {T} BEGIN DELETE FROM {T} WHERE IBC > 0; END;",
       "a trigger \"t\""},
      {"a trigger that rewrites values",
       "CREATE TRIGGER rewrite AFTER UPDATE ON {T} BEGIN UPDATE {T} SET IBC = 1 WHERE IBC <> 1; END;",
       "a trigger \"rewrite\""},
      {"a trigger that reads the merge's rows",
       "CREATE TRIGGER steal BEFORE INSERT ON {T} BEGIN SELECT count(*) FROM ampgen_rows; END;", "a trigger \"steal\""},
      {"a trigger that does nothing", "CREATE TRIGGER idle AFTER INSERT ON {T} BEGIN SELECT 1; END;",
       "a trigger \"idle\""},
      {"a view", "CREATE VIEW shown AS SELECT * FROM {T};", "a view \"shown\""},
      {"another table", "CREATE TABLE notes (line TEXT);", "a table \"notes\""},
      {"an index on an expression", "CREATE INDEX doubled ON {T} (IBC * 2);", "an index \"doubled\""},
      {"an extra plain index", "CREATE INDEX by_ibc ON {T} (IBC);", "an index \"by_ibc\""},
      // Shown without what a terminal would take for a command.
      {"a trigger named with a terminal's escape",
       "CREATE TRIGGER \"x\x1b[2J\" AFTER INSERT ON {T} BEGIN SELECT 1; END;", "a trigger \"x?[2J\""},
  };
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WithTable(std::string sql, const std::string& table) {
  for (auto at = sql.find("{T}"); at != std::string::npos; at = sql.find("{T}", at)) sql.replace(at, 3, table);
  return sql;
}

class PlantedSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", "s", "--employees", "12"}, root.path().string()).exit_code);
  }
  // A directory with a fresh comparison file of 15 rows and a copy of an
  // input file of 15 records.
  fs::path Fresh(int index) {
    const fs::path dir = root.path() / ("case" + std::to_string(index));
    fs::create_directories(dir / "c");
    fs::copy_file(root.path() / "s" / "amn01002.dat", dir / "in.dat");
    const auto made =
        Ampgen({"consolidate", "--data", "c", "--previous", "--delete", (root.path() / "s" / "amv01002.dat").string()},
               dir.string());
    EXPECT_EQ(0, made.exit_code) << made.err;
    return dir;
  }

  testsupport::TempDir root;
};

TEST_F(PlantedSchema, EveryCommandRefusesThePlantedFileNamingWhatItFoundAndLeavesItAsItWas) {
  const auto start = NowNs();
  std::vector<std::string> failures;
  int tried = 0, held = 0, index = 0;
  for (const auto& plant : Plants()) {
    for (const bool in_comparison_file : {true, false}) {
      const fs::path dir = Fresh(index++);
      const fs::path planted = in_comparison_file ? dir / "c" / "AMP.dat" : dir / "in.dat";
      const auto sql = WithTable(plant.sql, in_comparison_file ? "AMP" : "AMN");
      const auto put = testsupport::RunCommand({"sqlite3", planted.string(), sql});
      ASSERT_EQ(0, put.exit_code) << plant.what << ": " << put.err;
      // The planted file stays byte for byte as it was; the comparison file,
      // when it is not the one, keeps its rows.
      const std::string planted_before = Bytes(planted);
      const std::string rows_before = RecordFileState((dir / "c" / "AMP.dat").string());
      const std::set<std::string> names_before = DirectoryNames(dir / "c");
      const std::string where = std::string(in_comparison_file ? "the comparison file" : "an input file");
      const std::vector<std::vector<std::string>> commands = {
          {"consolidate", "--data", "c", "--keep", "in.dat"},
          {"export", planted.string()},
          {"report", planted.string()},
      };
      for (const auto& command : commands) {
        ++tried;
        const auto r = Ampgen(command, dir.string());
        std::string problem;
        if (r.exit_code != 1) problem = "exit " + std::to_string(r.exit_code);
        else if (r.err.find("holds " + plant.named + " that record files do not have") == std::string::npos)
          problem = "refused without naming " + plant.named;
        else if (Bytes(planted) != planted_before) problem = "the planted file changed";
        else if (RecordFileState((dir / "c" / "AMP.dat").string()) != rows_before)
          problem = "the comparison file's rows changed";
        else if (DirectoryNames(dir / "c") != names_before) problem = "left something beside the comparison file";
        if (problem.empty()) ++held;
        else
          failures.push_back(std::string(plant.what) + " in " + where + ", " + command[0] + ": " + problem + "\n" +
                             r.err);
      }
    }
  }
  std::printf("Planted schema objects: %zu plants in 2 files, %d commands tried, %d held; %.1f s\n", Plants().size(),
              tried, held, SecondsSince(start));
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

}  // namespace
}  // namespace faults
