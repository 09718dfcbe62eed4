// For tests that run a program, or the module, under a Spanish locale: the
// system may have none, so one is made with localedef from the C library's
// sources (Debian's `locales` package) into a directory of the test's own.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The name of the Spanish locale made.
inline constexpr const char* kSpanishLocale = "es_CO.UTF-8";

// The directory to give as LOCPATH for kSpanishLocale, made on the first
// call of a test program and removed at its end; a test fails (it throws)
// when localedef cannot make it.
const std::string& SpanishLocaleDirectory();

// The environment a user under that locale runs a program with: LOCPATH,
// LANG, and no LC_ALL or LANGUAGE that would say otherwise.
std::vector<std::string> SpanishEnvironment();

}  // namespace testsupport
