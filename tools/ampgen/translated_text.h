// The texts the tool shows that other parts of the program made: the record
// store's reasons and the batch run's failures, in the module's Spanish, and
// the English of the parts the tool shares with the module. They reach the
// tool as finished texts; it says them in the language of its own messages
// (tools/ampgen/language.h) by finding in them the phrases of its catalogs
// (platform/text/phrase.h), each with its holes, and saying each phrase in
// that language. Names, numbers and words that make up no phrase stay as
// they are.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ampgen::cli {

// The text in the language of the tool's messages, by the phrases of the
// catalogs the tool was built with.
std::string Translated(std::string_view text);

// The holes of `phrase` (platform/text/phrase.h) as `text` fills them, by
// number, the earlier ones as short as they can be; nothing when the text is
// not that phrase.
std::optional<std::vector<std::string>> HolesOf(std::string_view phrase, std::string_view text);

class PhrasePattern;

// How Translated reads a text, over any phrases and translation of them.
// Of the ways the phrases can make up a text, the one that leaves the least
// of it to holes that make up no phrase themselves is taken.
class PhraseReader {
 public:
  PhraseReader(std::span<const char* const> phrases, std::function<std::string(const char*)> translate);
  ~PhraseReader();

  std::string Read(std::string_view text);

 private:
  struct Reading {
    std::string text;
    std::size_t recognized = 0;  // the characters that phrases, not holes, account for
  };
  Reading Best(std::string_view text);

  std::vector<PhrasePattern> patterns_;
  std::function<std::string(const char*)> translate_;
  std::map<std::string, Reading, std::less<>> read_;  // the parts of one text, each read once
  std::size_t ways_left_ = 0;
};

}  // namespace ampgen::cli
