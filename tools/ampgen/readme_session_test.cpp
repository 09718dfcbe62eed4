// The README's session, run as a newcomer runs it: every ```console block,
// top to bottom, in one shell in an empty directory with the built programs
// on the PATH. Each "$ command" line is run, and what it prints (standard
// output and standard error together) must be the lines shown under it; a
// line "..." stands for any number of lines. Blocks of other kinds (```sh)
// are not run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

struct Step {
  std::string command;
  std::vector<std::string> shown;  // the lines shown under it
  int line = 0;                    // in the README
};

std::vector<Step> ConsoleSteps(const std::string& markdown) {
  std::vector<Step> steps;
  std::istringstream in(markdown);
  std::string text;
  bool in_console = false, in_other = false;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.rfind("```", 0) == 0) {
      if (in_console || in_other) in_console = in_other = false;
      else (text == "```console" ? in_console : in_other) = true;
      continue;
    }
    if (!in_console) continue;
    if (text.rfind("$ ", 0) == 0) steps.push_back({text.substr(2), {}, number});
    else if (!steps.empty()) steps.back().shown.push_back(text);
  }
  return steps;
}

// Whether the lines printed are the lines shown, "..." standing for any run of lines.
bool Matches(const std::vector<std::string>& shown, const std::vector<std::string>& printed, std::size_t s = 0,
             std::size_t p = 0) {
  if (s == shown.size()) return p == printed.size();
  if (shown[s] == "...") {
    for (std::size_t skip = p; skip <= printed.size(); ++skip)
      if (Matches(shown, printed, s + 1, skip)) return true;
    return false;
  }
  return p < printed.size() && shown[s] == printed[p] && Matches(shown, printed, s + 1, p + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A carriage return before the line's end (CSV's CRLF) shows as nothing on a terminal.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(ReadmeSession, TheMatchingOfShownAndPrintedLines) {
  using V = std::vector<std::string>;
  const struct {
    V shown, printed;
    bool match;
  } cases[] = {
      {{"a", "b"}, {"a", "b"}, true},
      {{"a", "b"}, {"a"}, false},
      {{"a"}, {"a", "b"}, false},
      {{"a", "..."}, {"a"}, true},
      {{"a", "..."}, {"a", "b", "c"}, true},
      {{"...", "c"}, {"a", "b", "c"}, true},
      {{"a", "...", "c", "...", "e"}, {"a", "b", "c", "d", "e"}, true},
      {{"a", "...", "d"}, {"a", "b", "c"}, false},
      {{}, {}, true},
      {{}, {"a"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.match, Matches(c.shown, c.printed)) << Joined(c.shown) << "--\n" << Joined(c.printed);
}

TEST(ReadmeSession, EveryCommandShownPrintsWhatIsShown) {
  std::ifstream readme(AMPGEN_README);
  ASSERT_TRUE(readme) << AMPGEN_README;
  const std::string markdown{std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
  const std::vector<Step> steps = ConsoleSteps(markdown);
  ASSERT_GE(steps.size(), 10u);

  // One shell for the whole session, so that "echo $?" and the files of one
  // step carry over to the next; a record separator after each command.
  testsupport::TempDir dir;
  std::string script =
      "cd '" + dir.path().string() + "' || exit 99\nexport PATH='" + AMPGEN_BUILD_DIR + "':\"$PATH\"\n";
  for (const auto& step : steps)
    script += "{ " + step.command + "\n} 2>&1; __status=$?; printf '\\036\\n'; (exit $__status)\n";
  const auto r = testsupport::RunCommand({"/usr/bin/timeout", "120", "/bin/bash", "-c", script}, "",
                                         {"LC_ALL=C.UTF-8", "COLUMNS="});
  ASSERT_NE(124, r.exit_code) << "the session took more than two minutes";

  std::vector<std::string> outputs;
  std::size_t at = 0;
  for (std::size_t end; (end = r.out.find("\x1e\n", at)) != std::string::npos; at = end + 2)
    outputs.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(steps.size(), outputs.size()) << r.out << r.err;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto printed = Lines(outputs[i]);
    EXPECT_TRUE(Matches(steps[i].shown, printed))
        << "README.md line " << steps[i].line << ": $ " << steps[i].command << "\nshown:\n"
        << Joined(steps[i].shown) << "printed:\n"
        << Joined(printed);
  }
}

}  // namespace
