// Phrases with holes. A message that carries names, numbers or other
// phrases is written as one phrase with numbered holes ("el campo %1$s tiene
// más de %2$s caracteres") rather than pieced together, so that the
// command-line tool's catalogs can hold it whole and the tool can say it in
// its user's language. The holes are printf's numbered ones, %1$s to %9$s;
// "%%" stands for a percent sign.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// Mark a phrase for the catalogs (po/) where it is written, without
// translating it: the module's parts never translate, the tool translates
// what they made where it shows it. ES_ marks a phrase in Spanish, the
// module's language, which po/en.po translates; EN_ one in English, the
// tool's language, which po/es.po translates.
#define ES_(phrase) phrase
#define EN_(phrase) phrase

namespace platform {

// The phrase with its holes filled in: %1$s by the first text, %2$s by the
// second...
std::string Filled(std::string_view phrase, std::span<const std::string_view> holes);
inline std::string Filled(std::string_view phrase, std::initializer_list<std::string_view> holes) {
  return Filled(phrase, std::span<const std::string_view>(holes.begin(), holes.size()));
}

}  // namespace platform
