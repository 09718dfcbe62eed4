#include "tools/ampgen/translated_text.h"

#include <gtest/gtest.h>

#include <map>

namespace ampgen::cli {
namespace {

// A small catalog of the kinds of phrases the store makes.
constexpr const char* kPhrases[] = {
    "no existe",
    "está dañado",
    "permiso denegado",
    "No se pudo abrir %1$s: %2$s",
    "no se puede crear: %1$s",
    "no se puede conectar con el servidor (%1$s)",
    "%1$s (%2$s)",
    "el proceso %1$s del usuario %2$s",
    "el nombre tiene una secuencia %% no válida en %1$s",
    "el usuario",
};
const std::map<std::string, std::string> kEnglish = {
    {"no existe", "does not exist"},
    {"está dañado", "is damaged"},
    {"permiso denegado", "permission denied"},
    {"No se pudo abrir %1$s: %2$s", "Could not open %1$s: %2$s"},
    {"no se puede crear: %1$s", "cannot be created: %1$s"},
    {"no se puede conectar con el servidor (%1$s)", "cannot connect to the server (%1$s)"},
    {"%1$s (%2$s)", "%1$s (%2$s)"},
    {"el proceso %1$s del usuario %2$s", "the user %2$s's process %1$s"},
    {"el nombre tiene una secuencia %% no válida en %1$s", "the name has an invalid %% sequence in %1$s"},
    {"el usuario", "the user"},
};

PhraseReader EnglishReader() {
  return PhraseReader(kPhrases, [](const char* phrase) {
    const auto found = kEnglish.find(phrase);
    return found == kEnglish.end() ? std::string(phrase) : found->second;
  });
}

TEST(PhraseReader, SaysEveryPhraseOfATextAndKeepsWhatIsNone) {
  const struct {
    std::string text, said;
  } cases[] = {
      {"no existe", "does not exist"},
      {"no se puede crear: permiso denegado", "cannot be created: permission denied"},
      // A name with ": " in it: the reading that makes a phrase of the reason is taken.
      {"No se pudo abrir /d/a: b.dat: no existe", "Could not open /d/a: b.dat: does not exist"},
      {"No se pudo abrir /d/x.dat: no se puede crear: permiso denegado",
       "Could not open /d/x.dat: cannot be created: permission denied"},
      // The holes in the order the translation puts them.
      {"el proceso 41 del usuario ana", "the user ana's process 41"},
      // A phrase of its own is taken over one that is all holes and parentheses.
      {"no se puede conectar con el servidor (timeout expired)", "cannot connect to the server (timeout expired)"},
      {"está dañado (database disk image is malformed)", "is damaged (database disk image is malformed)"},
      {"el nombre tiene una secuencia % no válida en el usuario", "the name has an invalid % sequence in the user"},
      // Words of no phrase, and a phrase that is only part of a text, stay as they are.
      {"/d/amn01002.dat", "/d/amn01002.dat"},
      {"ya no existe", "ya no existe"},
      {"", ""},
  };
  PhraseReader reader = EnglishReader();
  for (const auto& c : cases) EXPECT_EQ(c.said, reader.Read(c.text)) << c.text;
}

TEST(HolesOf, TheHolesOfAPhraseAsATextFillsThem) {
  using Holes = std::optional<std::vector<std::string>>;
  const struct {
    std::string phrase, text;
    Holes holes;
  } cases[] = {
      {"%1$s is required", "--data is required", Holes({"--data"})},
      {"%1$s excludes %2$s", "--csv excludes --xlsx", Holes({"--csv", "--xlsx"})},
      {"%2$s, then %1$s", "b, then a", Holes({"a", "b"})},
      {"%1$s: %2$s", "a: b: c", Holes({"a", "b: c"})},  // the earlier holes as short as they can be
      {"A subcommand is required", "A subcommand is required", Holes(std::vector<std::string>{})},
      {"%1$s is required", "--data is needed", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.holes, HolesOf(c.phrase, c.text)) << c.phrase << " / " << c.text;
}

}  // namespace
}  // namespace ampgen::cli
