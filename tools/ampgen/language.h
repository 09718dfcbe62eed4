// The one language of the tool's messages, chosen at start by the user's
// locale: Spanish under a Spanish locale, English under any other. The
// tool's own texts are English in the code, and po/es.po says them in
// Spanish; the texts of the module's parts are Spanish, and po/en.po says
// them in English (tools/ampgen/translated_text.h).
#pragma once

#include <libintl.h>

#include <string>
#include <string_view>

#include "platform/text/phrase.h"

// A text of the tool, in the language of its messages.
#define _(text) gettext(text)
// The form of a text with a count that the count takes in that language.
#define P_(one, many, count) ngettext(one, many, static_cast<unsigned long>(count))

namespace ampgen::cli {

enum class Language { kEnglish, kSpanish };

// The language that a messages locale and a LANGUAGE list choose, as
// gettext would take them: LANGUAGE, a list of languages in order of
// preference, is ignored under the C locale, as gettext ignores it; else
// the first of Spanish and English it names decides. Without one, the
// messages locale decides: Spanish when it is a Spanish one ("es",
// "es_CO.UTF-8"...), English for any other.
Language LanguageOf(std::string_view messages_locale, std::string_view language_list);

// Once, at start: the locale from the environment (LC_ALL, LC_MESSAGES,
// LANG, LANGUAGE), the language it chooses, and gettext set to that
// language's catalog among those installed with the program.
Language SetUpLanguage();

}  // namespace ampgen::cli
