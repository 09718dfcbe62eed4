/*
 * Runs LanguageOf over a table of messages locale and LANGUAGE pairs, passed as plain strings, so
 * the result depends neither on the environment nor on which locales the machine has installed.
 */
#include "tools/ampgen/language.h"

#include <gtest/gtest.h>

namespace ampgen::cli {
namespace {

TEST(LanguageOf, SpanishUnderASpanishLocaleAndEnglishUnderAnyOther) {
  constexpr auto kEs = Language::kSpanish, kEn = Language::kEnglish;
  const struct {
    const char* messages_locale;
    const char* language_list;
    Language language;
  } cases[] = {
      {"es_CO.UTF-8", "", kEs},
      {"es", "", kEs},
      {"es_ES@euro", "", kEs},
      {"es.UTF-8", "", kEs},
      {"C", "", kEn},
      {"POSIX", "", kEn},
      {"C.UTF-8", "", kEn},
      {"en_US.UTF-8", "", kEn},
      {"de_DE.UTF-8", "", kEn},
      {"eo", "", kEn},
      {"est", "", kEn},
      // LANGUAGE: the first of Spanish and English in it, but not under C.
      {"C.UTF-8", "es", kEs},
      {"C", "es", kEn},
      {"POSIX", "es_CO", kEn},
      {"de_DE.UTF-8", "fr:es:en", kEs},
      {"es_CO.UTF-8", "en_GB:es", kEn},
      {"es_CO.UTF-8", "fr:de", kEs},
      {"en_US.UTF-8", "fr", kEn},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the pair streamed after it tells which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(c.language, LanguageOf(c.messages_locale, c.language_list))
        << c.messages_locale << " LANGUAGE=" << c.language_list;
}

}  // namespace
}  // namespace ampgen::cli
