// Odd names through every command, as files and as data directories: each
// command works on exactly the file the name names, or refuses the name with
// its reason and touches nothing. Beside each name lies a decoy that a
// misread name would open instead: "amn.dat" for "file:amn.dat", the name
// without its trailing blank.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

// The good record and the decoy's have the same year, month and branch; DOCTO_IDENT tells them
// apart, so finding 111111 or 999999 in an output shows which file a command opened.
const std::string kCurrentCsv = "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,IBC\n2024,03,01,002,01,111111,1000\n";
const std::string kDecoyCsv = "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,IBC\n2024,03,01,002,01,999999,9\n";
const std::string kComparisonCsv =
    "ANO,MES,EMP_SS,SUCURSAL,SERVICIO,DOCTO_IDENT,IBC,IBC_N\n2024,03,01,002,01,111111,1,2\n";

// One odd name and the outcome expected of it. The two refusal fields are independent, because a
// name refused as a file can be fine as a directory and the other way round.
struct Case {
  const char* what;
  std::string name;
  // Nothing: every command takes the name, of a file or of a data
  // directory. Else what a refusal says, in one of its forms ("a|b").
  const char* refused = nullptr;
  const char* refused_as_directory = nullptr;
};

// Fields left out stay nullptr, meaning the name is accepted. The lengths sit on both sides of the
// limit: 250 + 4 for ".dat" is 254, accepted as a file, and 251 + 4 is 255, refused. As a
// directory even the first fails, since "/AMP.dat" adds 8 and makes 262.
std::vector<Case> Cases() {
  return {
      {"a blank inside", "a b.dat"},
      {"a leading blank", " amn.dat"},
      // A data directory is named with its "/": no blank ends that.
      {"a trailing blank", "amn.dat ", "ends in a blank|termina en blanco", nullptr},
      {"quotes", "it's \"q\".dat"},
      {"a newline", "new\nline.dat"},
      {"a leading dash", "-amn.dat"},
      {"bytes that are not UTF-8", "\xff\xfe.dat"},
      {"wildcards", "am*?.dat"},
      {"a file: URI", "file:amn.dat"},
      {"a file: URI to memory", "file:m?mode=memory&"},
      {"the in-memory name", ":memory:"},
      // With "/AMP.dat" after it, a directory's name passes the limit.
      {"254 characters", std::string(250, 'a') + ".dat", nullptr, "characters"},
      {"255 characters", std::string(251, 'b') + ".dat", "more than 254 characters", "characters"},
  };
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// command reads it.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Tries each form between bars in turn. For "ends in a blank|termina en blanco" the bar is at 15,
// so the first try is substr(0, 15) and the next starts at 16; with no further bar, substr clamps
// the huge length to the rest of the string. `alternatives` must not be null, and an empty form
// would match any message.
bool Says(const std::string& err, const char* alternatives) {
  std::string all(alternatives);
  for (std::size_t at = 0;;) {
    const auto bar = all.find('|', at);
    if (err.find(all.substr(at, bar - at)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    at = bar + 1;
  }
}

class OddNames : public ::testing::Test {
 protected:
  // "ok", or what went wrong, for a command that must take the name.
  static std::string Took(const testsupport::CommandResult& r) {
    // An empty string stands for success here, as in Refused, so callers test problem.empty().
    return r.exit_code == 0 ? "" : "exit " + std::to_string(r.exit_code) + ": " + r.err;
  }
  // For a command that must refuse the name.
  static std::string Refused(const testsupport::CommandResult& r, const char* reason) {
    // Only exit codes 1 and 2 count as a refusal. Success, or any other code such as a crash might
    // give, is reported as a problem even if the message fits.
    if (r.exit_code != 1 && r.exit_code != 2) return "exit " + std::to_string(r.exit_code) + ": " + r.err;
    if (!Says(r.err, reason)) return "refused without saying \"" + std::string(reason) + "\": " + r.err;
    return "";
  }

  testsupport::TempDir root;
};

// Runs each name through import, copy, export, consolidate and report inside a directory of its
// own. The names are passed relative to that directory, because a path in front of "-amn.dat",
// "file:amn.dat" or ":memory:" would take away what makes them odd.
TEST_F(OddNames, AsRecordFiles) {
  const auto start = NowNs();
  std::vector<std::string> failures;
  int runs = 0;
  int index = 0;
  for (const auto& c : Cases()) {
    const fs::path dir = root.path() / ("case" + std::to_string(index++));
    fs::create_directories(dir / "cmp");
    WriteText(dir / "in.csv", kCurrentCsv);
    WriteText(dir / "decoy.csv", kDecoyCsv);
    WriteText(dir / "cmp" / "cmp.csv", kComparisonCsv);
    // The decoy gets the name a misreading would reach: "am*?.dat" taken as a pattern also matches
    // amn.dat, with * matching nothing and ? matching the n.
    ASSERT_EQ(0, Ampgen({"import", "current", "decoy.csv", "amn.dat"}, dir.string()).exit_code);
    ASSERT_EQ(0, Ampgen({"import", "current", "in.csv", "src.dat"}, dir.string()).exit_code);
    const std::string d = dir.string();
    // Counts the command and records its problem without stopping the test. `then` looks at the
    // command's effect, so it runs only for an accepted name whose command succeeded; commands run
    // inside it are not counted.
    auto check = [&](const std::string& command, const testsupport::CommandResult& r, bool takes,
                     const std::function<std::string()>& then = {}) {
      ++runs;
      std::string problem = takes ? Took(r) : Refused(r, c.refused);
      if (problem.empty() && takes && then) problem = then();
      if (!problem.empty()) failures.push_back(std::string(c.what) + ", " + command + ": " + problem);
    };
    const bool takes = c.refused == nullptr;

    // The "--" ends the options, so that "-amn.dat" arrives as a name. The file made here is what
    // the later steps replace and read.
    check("import", Ampgen({"import", "current", "in.csv", "--", c.name}, d), takes,
          [&]() -> std::string { return fs::exists(dir / c.name) ? "" : "no file of that name"; });
    if (!takes && fs::exists(dir / c.name)) failures.push_back(std::string(c.what) + ", import: made the file");
    if (!takes) {
      // Made by other means, so that the others have a file to refuse.
      fs::copy_file(dir / "amn.dat", dir / c.name, fs::copy_options::overwrite_existing);
    }
    // The file of the name, not the decoy, is written over and read.
    const auto holds_only_the_good_record = [&](const std::string& file) -> std::string {
      // A failed export is caught too, since its output lacks the good record.
      const auto r = Ampgen({"export", "--", file}, d);
      return r.out.find(",111111,") != std::string::npos && r.out.find("999999") == std::string::npos
                 ? ""
                 : file + " holds another file's records:\n" + r.out + r.err;
    };
    check("copy to", Ampgen({"copy", "--replace", "--", "src.dat", c.name}, d), takes,
          [&] { return holds_only_the_good_record(c.name); });
    // Checked for refused names as well. A copy that took the name for amn.dat would have put
    // src.dat's 111111 in place of 999999.
    if (Ampgen({"export", "amn.dat"}, d).out.find("999999") == std::string::npos)
      failures.push_back(std::string(c.what) + ", copy to: wrote over the decoy");
    check("copy from", Ampgen({"copy", "--", c.name, "copied.dat"}, d), takes,
          [&] { return holds_only_the_good_record("copied.dat"); });
    // `then` receives no result, so the export is run again to look at its rows.
    check("export", Ampgen({"export", "--", c.name}, d), takes, [&]() -> std::string {
      const auto r = Ampgen({"export", "--", c.name}, d);
      return r.out.find(",111111,") != std::string::npos && r.out.find("999999") == std::string::npos
                 ? ""
                 : "exported another file:\n" + r.out;
    });
    check("consolidate", Ampgen({"consolidate", "--data", ".", "--keep", "--", c.name}, d), takes,
          [&]() -> std::string {
            const auto r = Ampgen({"export", "AMP.dat"}, d);
            return r.exit_code == 0 && r.out.find(",111111,") != std::string::npos &&
                           r.out.find("999999") == std::string::npos
                       ? ""
                       : "merged another file: " + r.out + r.err;
          });
    // A refused run may leave an AMP.dat; what counts is that no decoy record got into it. The
    // file under the refused name was copied from amn.dat, so it holds 999999 as well.
    if (!takes && fs::exists(dir / "AMP.dat") &&
        Ampgen({"export", "AMP.dat"}, d).out.find("999999") != std::string::npos)
      failures.push_back(std::string(c.what) + ", consolidate: merged the decoy");
    // A comparison file of the name, in a directory of its own.
    const std::string in_cmp = (dir / "cmp").string();
    if (takes) {
      check("import comparison", Ampgen({"import", "comparison", "cmp.csv", "--", c.name}, in_cmp), true);
      check("report", Ampgen({"report", "--", c.name}, in_cmp), true, [&]() -> std::string {
        const auto r = Ampgen({"report", "--csv", "--", c.name}, in_cmp);
        return r.out.find("111111") != std::string::npos ? "" : "reported another file: " + r.out;
      });
    } else {
      check("import comparison", Ampgen({"import", "comparison", "cmp.csv", "--", c.name}, in_cmp), takes);
      // The import under the refused name made nothing to read, so a valid comparison file is
      // built under a plain name and copied over. The report then has a real file to refuse.
      ASSERT_EQ(0, Ampgen({"import", "comparison", "cmp.csv", "amp.dat"}, in_cmp).exit_code);
      fs::copy_file(dir / "cmp" / "amp.dat", dir / "cmp" / c.name, fs::copy_options::overwrite_existing);
      check("report", Ampgen({"report", "--", c.name}, in_cmp), false);
    }
  }
  // Seven checks per name, accepted or refused, give 91 commands for the 13 names.
  std::printf("Odd names as record files: %zu names, %d commands run; %.1f s\n", Cases().size(), runs,
              SecondsSince(start));
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

// Uses each name as a directory, first for consolidate's data and then as the target of a copy.
// The directories share one root, so the names must differ from each other and from in.csv and
// amn01002.dat.
TEST_F(OddNames, AsDataDirectories) {
  const auto start = NowNs();
  std::vector<std::string> failures;
  int runs = 0;
  for (const auto& c : Cases()) {
    const char* refused = c.refused_as_directory;
    const bool takes = refused == nullptr;
    const std::string d = root.path().string();
    const std::string input = (root.path() / "amn01002.dat").string();
    // The input is made in the first round and reused by the later ones.
    if (!fs::exists(input)) {
      WriteText(root.path() / "in.csv", kCurrentCsv);
      ASSERT_EQ(0, Ampgen({"import", "current", "in.csv", "amn01002.dat"}, d).exit_code);
    }
    // The directory exists before the command runs, so a refusal comes from the name and not from
    // a missing directory.
    fs::create_directory(root.path() / c.name);
    ++runs;
    // Joined with "=", a name with a leading dash cannot be taken for another option.
    const auto r = Ampgen({"consolidate", "--data=" + c.name, "--keep", input}, d);
    std::string problem;
    if (takes) {
      problem = Took(r);
      if (problem.empty()) {
        ++runs;
        const auto report = Ampgen({"report", "--csv", "--", c.name + "/AMP.dat"}, d);
        if (report.exit_code != 0 || report.out.find("111111") == std::string::npos)
          problem = "the comparison file is not in the directory: " + report.err;
      }
    } else {
      // The right message is not enough: the refused run must also have left no comparison file in
      // the directory.
      problem = Refused(r, refused);
      if (problem.empty() && fs::exists(root.path() / c.name / "AMP.dat")) problem = "made the comparison file";
    }
    if (!problem.empty()) failures.push_back(std::string(c.what) + ": " + problem);

    // A copy into the directory, under the name of the comparison file.
    ++runs;
    // "/copy.dat" adds 9 characters, so the 254-character name becomes 263 and is refused for the
    // same reason as with "/AMP.dat".
    const std::string copy = c.name + "/copy.dat";
    const auto copied = Ampgen({"copy", "--", input, copy}, d);
    problem = takes ? Took(copied) : Refused(copied, refused);
    if (problem.empty() && takes && Ampgen({"export", "--", copy}, d).out.find(",111111,") == std::string::npos)
      problem = "the copy is not in the directory";
    if (problem.empty() && !takes && fs::exists(root.path() / copy)) problem = "made the copy";
    if (!problem.empty()) failures.push_back(std::string(c.what) + ", copy: " + problem);
  }
  // An accepted name counts three commands and a refused one two: 11 × 3 + 2 × 2 = 37 when nothing
  // fails.
  std::printf("Odd names as data directories: %zu names, %d commands run; %.1f s\n", Cases().size(), runs,
              SecondsSince(start));
  std::string shown;
  for (const auto& f : failures) shown += f + "\n";
  EXPECT_TRUE(failures.empty()) << shown;
}

}  // namespace
}  // namespace faults
