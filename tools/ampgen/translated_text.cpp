#include "tools/ampgen/translated_text.h"

#include <libintl.h>

#include "platform/text/phrase.h"

namespace ampgen::cli {
namespace {

// Every msgid of po/es.po and po/en.po, as the build took them from there.
constexpr const char* kCatalogPhrases[] = {
#include "catalog_phrases.inc"
};

// Longer texts than any reason are shown as they are rather than searched.
constexpr std::size_t kLongestRead = 4000;
// The ways of filling holes tried for one text, at most: a text that could
// be read in more ways than this is read as well as they allow.
constexpr std::size_t kWaysPerText = 20000;

}  // namespace

// A phrase cut at its holes: literals[0], hole, literals[1], ..., literals[n].
class PhrasePattern {
 public:
  std::string phrase;
  std::vector<std::string> literals;
  std::vector<std::size_t> holes;  // their numbers from 0, in the order they come
  std::size_t literal_size = 0;

  explicit PhrasePattern(std::string_view p) : phrase(p) {
    const std::string_view s(phrase);
    literals.emplace_back();
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s.substr(i, 2) == "%%") {
        literals.back() += '%';
        ++i;
      } else if (s[i] == '%' && i + 3 < s.size() && s[i + 1] >= '1' && s[i + 1] <= '9' && s.substr(i + 2, 2) == "$s") {
        holes.push_back(static_cast<std::size_t>(s[i + 1] - '1'));
        literals.emplace_back();
        i += 3;
      } else {
        literals.back() += s[i];
      }
    }
    for (const auto& l : literals) literal_size += l.size();
  }

  // Calls `each` with the holes' texts, in the order they come, for every way
  // the text fills them while `budget` lasts.
  template <typename Each>
  void Ways(std::string_view text, std::size_t& budget, Each&& each) const {
    if (!text.starts_with(literals.front()) || text.size() < literal_size) return;
    if (holes.empty()) {
      if (text.size() == literals.front().size()) each(std::vector<std::string_view>{});
      return;
    }
    std::vector<std::string_view> filled;
    From(text, literals.front().size(), filled, budget, each);
  }

  // The holes' texts by number, from those in the order they come; nothing
  // when a hole that comes twice is filled with two texts.
  std::optional<std::vector<std::string_view>> ByNumber(const std::vector<std::string_view>& filled) const {
    std::vector<std::optional<std::string_view>> by_number;
    for (std::size_t i = 0; i < filled.size(); ++i) {
      if (holes[i] >= by_number.size()) by_number.resize(holes[i] + 1);
      auto& slot = by_number[holes[i]];
      if (slot && *slot != filled[i]) return std::nullopt;
      slot = filled[i];
    }
    std::vector<std::string_view> out;
    for (const auto& slot : by_number) out.push_back(slot.value_or(std::string_view{}));
    return out;
  }

 private:
  template <typename Each>
  void From(std::string_view text, std::size_t at, std::vector<std::string_view>& filled, std::size_t& budget,
            Each& each) const {
    const std::string& next = literals[filled.size() + 1];
    if (filled.size() + 1 == holes.size()) {
      if (budget == 0 || !text.ends_with(next) || text.size() - next.size() < at) return;
      --budget;
      filled.push_back(text.substr(at, text.size() - next.size() - at));
      each(filled);
      filled.pop_back();
      return;
    }
    for (std::size_t end = at; end <= text.size() && budget > 0; ++end) {
      end = text.find(next, end);
      if (end == std::string_view::npos) return;
      --budget;
      filled.push_back(text.substr(at, end - at));
      From(text, end + next.size(), filled, budget, each);
      filled.pop_back();
    }
  }
};

PhraseReader::PhraseReader(std::span<const char* const> phrases, std::function<std::string(const char*)> translate)
    : translate_(std::move(translate)) {
  for (const char* p : phrases) {
    PhrasePattern pattern(p);
    // A phrase that is all holes would read any text as itself.
    if (pattern.literal_size > 0) patterns_.push_back(std::move(pattern));
  }
}

PhraseReader::~PhraseReader() = default;

std::string PhraseReader::Read(std::string_view text) {
  if (text.size() > kLongestRead) return std::string(text);
  read_.clear();
  ways_left_ = kWaysPerText;
  return Best(text).text;
}

PhraseReader::Reading PhraseReader::Best(std::string_view text) {
  if (const auto known = read_.find(text); known != read_.end()) return known->second;
  Reading best{std::string(text), 0};
  for (const PhrasePattern& pattern : patterns_) {
    pattern.Ways(text, ways_left_, [&](const std::vector<std::string_view>& filled) {
      const auto by_number = pattern.ByNumber(filled);
      if (!by_number) return;
      std::vector<std::string> said;
      std::size_t recognized = pattern.literal_size;
      for (const std::string_view hole : *by_number) {
        Reading read = Best(hole);
        recognized += read.recognized;
        said.push_back(std::move(read.text));
      }
      if (recognized <= best.recognized) return;
      const std::vector<std::string_view> holes(said.begin(), said.end());
      best = {platform::Filled(translate_(pattern.phrase.c_str()), holes), recognized};
    });
  }
  read_.emplace(std::string(text), best);
  return best;
}

std::optional<std::vector<std::string>> HolesOf(std::string_view phrase, std::string_view text) {
  const PhrasePattern pattern(phrase);
  std::optional<std::vector<std::string>> first;
  std::size_t budget = kWaysPerText;
  pattern.Ways(text, budget, [&](const std::vector<std::string_view>& filled) {
    const auto by_number = pattern.ByNumber(filled);
    if (first || !by_number) return;
    first.emplace(by_number->begin(), by_number->end());
    budget = 0;
  });
  return first;
}

std::string Translated(std::string_view text) {
  static PhraseReader reader(kCatalogPhrases, [](const char* phrase) { return std::string(gettext(phrase)); });
  return reader.Read(text);
}

}  // namespace ampgen::cli
