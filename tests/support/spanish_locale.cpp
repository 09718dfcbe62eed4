/*
 * Compiles the locale at most once per process into a temporary directory held by a function-local
 * static, and builds the environment entries that lead a program to it.
 */
#include "tests/support/spanish_locale.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

const std::string& SpanishLocaleDirectory() {
  // When the lambda throws, the static stays uninitialised and the next call tries again.
  static const std::unique_ptr<TempDir> dir = [] {
    auto made = std::make_unique<TempDir>();
    const auto r = RunCommand({"localedef", "-i", "es_CO", "-f", "UTF-8", made->file(kSpanishLocale)});
    // localedef warns of what it skips (exit code 1) and fails beyond that.
    if (r.exit_code > 1 || !std::filesystem::exists(made->file(kSpanishLocale) + "/LC_MESSAGES"))
      throw std::runtime_error("localedef cannot make " + std::string(kSpanishLocale) +
                               " (the locales package, scripts/install-deps): " + r.err);
    return made;
  }();
  static const std::string path = dir->path().string();
  return path;
}

std::vector<std::string> SpanishEnvironment() {
  // The empty values displace inherited ones and count as unset, which leaves the choice to LANG.
  return {"LOCPATH=" + SpanishLocaleDirectory(), std::string("LANG=") + kSpanishLocale,
          "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="};
}

}  // namespace testsupport
