#include "tools/ampgen/language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "platform/files/file_system.h"

namespace ampgen::cli {
namespace {

constexpr const char* kDomain = "ampgen";

bool IsCLocale(std::string_view locale) { return locale == "C" || locale == "POSIX"; }

// "es", "es_CO", "es.UTF-8", "es@euro"...: the language part of a locale name.
bool Names(std::string_view locale, std::string_view language) {
  if (!locale.starts_with(language)) return false;
  return locale.size() == language.size() ||
         std::string_view("_.@").find(locale[language.size()]) != std::string_view::npos;
}

// Where the catalogs are: beside the program, as the build leaves them, or
// in the installed tree it belongs to, wherever that tree was copied.
std::string CatalogDirectory() {
  std::string self;
  if (platform::files::Files().RealPath("/proc/self/exe", self) != 0) return AMPGEN_LOCALE_DIR_FROM_PROGRAM;
  const auto dir = std::filesystem::path(self).parent_path();
  platform::files::FileStatus st;
  for (const auto& candidate : {dir / "locale", dir / AMPGEN_LOCALE_DIR_FROM_PROGRAM})
    if (platform::files::Files().Status((candidate / "en" / "LC_MESSAGES" / "ampgen.mo").string(), true, st) == 0 &&
        S_ISREG(st.mode))
      return candidate.lexically_normal().string();
  return (dir / AMPGEN_LOCALE_DIR_FROM_PROGRAM).lexically_normal().string();
}

}  // namespace

Language LanguageOf(std::string_view messages_locale, std::string_view language_list) {
  if (!IsCLocale(messages_locale)) {
    while (!language_list.empty()) {
      const auto colon = language_list.find(':');
      const std::string_view entry = language_list.substr(0, colon);
      if (Names(entry, "es")) return Language::kSpanish;
      if (Names(entry, "en")) return Language::kEnglish;
      language_list = colon == std::string_view::npos ? "" : language_list.substr(colon + 1);
    }
  }
  return Names(messages_locale, "es") ? Language::kSpanish : Language::kEnglish;
}

Language SetUpLanguage() {
  std::setlocale(LC_ALL, "");
  // Numbers are read and written with a point whatever the locale: in CSV,
  // record files and workbooks alike.
  std::setlocale(LC_NUMERIC, "C");
  const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
  const char* list = std::getenv("LANGUAGE");
  const Language chosen = LanguageOf(messages, list != nullptr ? list : "");
  // gettext takes its catalog from LANGUAGE, made to name the one language
  // chosen; it ignores LANGUAGE under the C locale, but not under C.UTF-8,
  // which the C library always has. The C library's own messages (the
  // system's reasons for a failed call) follow it too.
  if (IsCLocale(messages)) std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", chosen == Language::kSpanish ? "es" : "en", 1);
  bindtextdomain(kDomain, CatalogDirectory().c_str());
  // The tool writes UTF-8 whatever the locale: its names and CSV are UTF-8.
  bind_textdomain_codeset(kDomain, "UTF-8");
  textdomain(kDomain);
  return chosen;
}

}  // namespace ampgen::cli
