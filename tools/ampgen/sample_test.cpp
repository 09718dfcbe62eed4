// `ampgen sample`, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "records/layouts/latin1.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/program_test_support.h"

namespace ampgen::cli {
namespace {

using testing::Ampgen;
using testing::ReadText;

std::vector<std::string> DataFiles(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Exported(const std::string& file) {
  const auto r = Ampgen({"export", file});
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a failed
  // export is noted and the test goes on.
  EXPECT_EQ(0, r.exit_code) << r.err;
  return r.out;
}

TEST(Sample, TheSameSeedGivesTheSameFilesAndAnotherSeedOthers) {
  testsupport::TempDir a, b, c;
  ASSERT_EQ(0, Ampgen({"sample", "--data", a.path().string(), "--seed", "7"}).exit_code);
  ASSERT_EQ(0, Ampgen({"sample", "--data", b.path().string(), "--seed", "7"}).exit_code);
  ASSERT_EQ(0, Ampgen({"sample", "--data", c.path().string(), "--seed", "8"}).exit_code);
  const auto names = DataFiles(a.path());
  // The default 24 employees reach all three branches: the first three work in 01 002, and the
  // rest are dealt out in turn, seven to each branch.
  EXPECT_EQ((std::vector<std::string>{"amn01002.dat", "amn01003.dat", "amn02001.dat", "amv01002.dat", "amv01003.dat",
                                      "amv02001.dat"}),
            names);
  // Stops the test on a mismatch, since the loop opens these same names in the second directory.
  ASSERT_EQ(names, DataFiles(b.path()));
  bool any_differs = false;
  for (const auto& n : names) {
    EXPECT_EQ(Exported(a.file(n)), Exported(b.file(n))) << n;
    any_differs |= Exported(a.file(n)) != Exported(c.file(n));
  }
  EXPECT_TRUE(any_differs);
}

// The comparison key a record leads to, with the previous format's month
// read as a number and its company and branch taken from the file name.
using Key = std::string;
Key CurrentKey(const records::AMN& r) {
  // For January, company 01, branch 002 and service 1 the key begins "20240101002|01", followed by
  // the document. PreviousKey must spell it the same way, or no rows would match.
  return r.ANO.str() + r.MES.str() + r.EMP_SS.str() + std::string(r.SUCURSAL.trimmed()) + "|" + r.SERVICIO.str() +
         r.DOCTO_IDENT.str();
}
Key PreviousKey(const records::AMV& r, const std::string& file_name) {
  // std::stoi skips leading blanks and stops at a trailing one, so "03", "3 " and " 3" all give 3,
  // which is then written "03". In amv01002.dat the company is the two characters from place 3 and
  // the branch the three from place 5.
  const std::string month = std::to_string(std::stoi(r.MES_P.str()));
  return r.ANO_P.str() + (month.size() == 1 ? "0" + month : month) + file_name.substr(3, 2) + file_name.substr(5, 3) +
         "|" + r.SERVICIO.str() + r.DOCTO_IDENT.str();
}

TEST(Sample, BuildsTheDifferencesItAnnouncesIntoMatchingFiles) {
  testsupport::TempDir dir;
  const auto r = Ampgen({"sample", "--data", dir.path().string(), "--employees", "40", "--seed", "3"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("", r.err);

  std::map<Key, double> previous, current;  // the base income of each key
  std::set<std::string> months, cases;
  std::string names;
  int passed_over = 0;
  for (const auto& name : DataFiles(dir.path())) {
    if (name.starts_with("amv")) {
      for (const auto& rec : testsupport::ReadRecords<records::AMV>(dir.file(name), records::AMV_LLAVE3)) {
        months.insert(rec.MES_P.str());
        cases.insert(rec.CASO.str());
        names += records::Latin1ToUtf8(rec.APELLIDO.view()) + records::Latin1ToUtf8(rec.NOMBRE.view());
        // Records of other cases stay out of the map: they share employee and month with a 00
        // record, so their key would be a duplicate.
        if (!(rec.CASO == "00" || rec.CASO == "0")) {
          ++passed_over;
          continue;
        }
        // A second record with the same key fails the test, because emplace then inserts nothing.
        EXPECT_TRUE(previous.emplace(PreviousKey(rec, name), records::PackedToReal<5, 0>(rec.IBC)).second);
      }
    } else {
      for (const auto& rec : testsupport::ReadRecords<records::AMN>(dir.file(name), records::AMN_LLAVE)) {
        // Current records carry the company and branch of their file's name.
        EXPECT_EQ(name.substr(3, 2), rec.EMP_SS.str()) << name;
        EXPECT_EQ(name.substr(5, 3), rec.SUCURSAL.trimmed()) << name;
        names += records::Latin1ToUtf8(rec.APELL_NOMB.view());
        EXPECT_TRUE(current.emplace(CurrentKey(rec), records::PackedToReal<5, 0>(rec.IBC)).second);
      }
    }
  }
  // The differences are counted again from the files alone, one per employee and month. Comparing
  // the doubles for equality is exact, as both come from whole amounts decoded by the same
  // function.
  int only_previous = 0, only_current = 0, changed = 0, same = 0;
  for (const auto& [key, ibc] : previous) {
    const auto it = current.find(key);
    if (it == current.end()) ++only_previous;
    else ++(it->second == ibc ? same : changed);
  }
  for (const auto& [key, ibc] : current) only_current += previous.count(key) == 0 ? 1 : 0;

  EXPECT_NE(std::string::npos,
            r.out.find("Built-in differences: " + std::to_string(only_previous) + " rows only previous, " +
                       std::to_string(only_current) + " only current, " + std::to_string(changed) + " changed; " +
                       std::to_string(passed_over) + " previous-format records of other cases than 00\n"))
      << r.out;
  // The first three counts are above zero whatever the seed: the second employee is only in the
  // previous format, the third only in the current one, and the first has a changed base income in
  // February. The two checks after them rest on what this seed draws.
  EXPECT_GT(only_previous, 0);
  EXPECT_GT(only_current, 0);
  EXPECT_GT(changed, 0);
  EXPECT_GT(same, changed);
  EXPECT_GT(passed_over, 0);
  // Every way of writing the month, both ways of writing case 00, and others.
  EXPECT_EQ((std::set<std::string>{" 1", " 2", " 3", "01", "02", "03", "1 ", "2 ", "3 "}), months);
  // "00" and "0 " are the two spellings of the contribution's own case, so a size above 2 means
  // that at least one other case was written.
  EXPECT_TRUE(cases.count("00") && cases.count("0 ") && cases.size() > 2);
  for (const char* letters : {"Ñ", "Á", "É", "Í", "Ó", "Ú"})
    EXPECT_NE(std::string::npos, names.find(letters)) << letters;
}

TEST(Sample, WritesOverNoFileUnlessToldTo) {
  testsupport::TempDir dir;
  ASSERT_EQ(0, Ampgen({"sample", "--data", dir.path().string(), "--employees", "3"}).exit_code);
  // Three employees all work in the first branch, hence a single pair of files.
  EXPECT_EQ((std::vector<std::string>{"amn01002.dat", "amv01002.dat"}), DataFiles(dir.path()));
  const std::string before = ReadText(dir.file("amv01002.dat"));

  // Another seed is given so that a file written over by mistake would show in its contents.
  const auto refused = Ampgen({"sample", "--data", dir.path().string(), "--employees", "3", "--seed", "9"});
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_NE(std::string::npos,
            refused.err.find(dir.file("amv01002.dat") + ": already exists (give --replace to write over it)"))
      << refused.err;
  EXPECT_EQ(before, ReadText(dir.file("amv01002.dat")));

  const auto replaced =
      Ampgen({"sample", "--data", dir.path().string(), "--employees", "3", "--seed", "9", "--replace"});
  EXPECT_EQ(0, replaced.exit_code) << replaced.err;
  EXPECT_NE(before, ReadText(dir.file("amv01002.dat")));
  // The listing also shows that replacing leaves no additional file behind in the directory.
  EXPECT_EQ((std::vector<std::string>{"amn01002.dat", "amv01002.dat"}), DataFiles(dir.path()));
}

TEST(Sample, MakesTheDataDirectoryWhenItIsMissing) {
  testsupport::TempDir dir;
  // Both "new" and "data" are missing, so more than one level has to be made. The one employee is
  // present in both formats, which gives both files.
  const auto r = Ampgen({"sample", "--data", dir.file("new/data"), "--employees", "1"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ((std::vector<std::string>{"amn01002.dat", "amv01002.dat"}), DataFiles(dir.file("new/data")));
}

}  // namespace
}  // namespace ampgen::cli
