#include "platform/toolkit/console/console_toolkit.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/text/phrase.h"
#include "platform/toolkit/console/console_progress_window.h"

namespace toolkit {
namespace {

// An answer as typed, without blanks around it and in lower case: the
// capital accented letters of Spanish answers ("SÍ") too.
std::string Normalized(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
  line.erase(0, start);
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
  // In UTF-8, Á É Í Ó Ú Ñ are 0xC3 followed by 0x81 to 0x9A; their small letters by 0x20 more.
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (static_cast<unsigned char>(line[i]) == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
      line[i + 1] = static_cast<char>(next + 0x20);
  }
  return line;
}

bool OneOf(const std::string& word, const std::vector<std::string>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

ConsoleToolkit::ConsoleToolkit(ConsoleOutput& out, std::string program, ConsoleAnswers answers, ConsoleWording wording)
    : out_(out), program_(std::move(program)), answers_(answers), wording_(std::move(wording)) {}

std::unique_ptr<Window> ConsoleToolkit::CreateWindow(const WindowDefinition& definition,
                                                     const std::vector<Binding>& bindings) {
  static const std::int32_t kNoProgress = 0;
  static const char kNoText[1] = {};
  const std::int32_t* percent = &kNoProgress;
  const char* text = kNoText;
  std::size_t capacity = 1;
  auto binding_of = [&](int control) -> const Binding* {
    for (const auto& b : bindings)
      if (b.control == control) return &b;
    return nullptr;
  };
  bool have_progress = false, have_text = false;
  for (const auto& c : definition.controls) {
    const Binding* b = binding_of(c.number);
    if (b == nullptr) continue;
    if (!have_progress && c.kind == ControlKind::kProgress && b->kind == Binding::Kind::kInt32) {
      percent = b->int32;
      have_progress = true;
    } else if (!have_text && c.kind == ControlKind::kText && b->kind == Binding::Kind::kString) {
      text = b->string;
      capacity = b->capacity;
      have_text = true;
    }
  }
  return std::make_unique<ConsoleProgressWindow>(out_, *percent, text, capacity);
}

int ConsoleToolkit::Message(std::string_view text, std::string_view, Icon, int buttons, const MessageOptions& options) {
  // The program names itself; the caption would only repeat the window's name.
  std::string line = program_ + ": " + wording_.shown(text);
  if (!options.informative.empty()) line += " (" + wording_.shown(options.informative) + ")";
  if (buttons != kButtonSetYesNo) {
    out_.Line(line);
    return kButtonAffirmative;  // the acknowledgement
  }
  if (answers_.yes_no) {
    out_.Line(line + " " + (*answers_.yes_no == kButtonAffirmative ? wording_.yes : wording_.no));
    return *answers_.yes_no;
  }
  return Ask(line);
}

std::optional<int> ConsoleToolkit::ReadAnswer(std::string line) const {
  const std::string word = Normalized(std::move(line));
  if (OneOf(word, wording_.yes_words)) return kButtonAffirmative;
  // As the choices say, a bare Return is no.
  if (word.empty() || OneOf(word, wording_.no_words)) return kButtonNegative;
  return std::nullopt;
}

int ConsoleToolkit::Ask(const std::string& question) {
  if (answers_.terminal == nullptr) {
    // Nobody to ask: nothing is done that only a yes may do.
    out_.Line(question + " " + wording_.no + " " + wording_.no_answer);
    return kButtonNegative;
  }
  // Asked again once, with what the answers are; then anything else is no.
  for (int asked = 0;; ++asked) {
    out_.Prompt(question + " " + wording_.choices + " ");
    std::string line;
    int c;
    while ((c = std::fgetc(answers_.terminal)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) {
      out_.Line("");
      return kButtonNegative;
    }
    if (const auto answer = ReadAnswer(line)) return *answer;
    if (asked == 1) {
      out_.Line(wording_.taken_as_no);
      return kButtonNegative;
    }
    out_.Line(wording_.hint);
  }
}

void ConsoleToolkit::Stop(std::string_view error_text) {
  ++stops_;
  out_.Line(program_ + ": " + wording_.shown(error_text));
}

void ConsoleToolkit::RunTimeError(int number) {
  out_.Line(program_ + ": " + platform::Filled(wording_.run_time_error, {std::to_string(number)}));
}

}  // namespace toolkit
