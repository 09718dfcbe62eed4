#include "platform/toolkit/console/console_toolkit.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/toolkit/console/console_progress_window.h"

namespace toolkit {
namespace {

// The answers' labels, in the language of the module's messages.
constexpr std::string_view kYes = "Sí";
constexpr std::string_view kNo = "No";

std::optional<int> ReadAnswer(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
  line.erase(0, start);
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
  if (line == "s" || line == "si" || line == "sí" || line == "sÍ" || line == "y" || line == "yes") return kButtonAffirmative;
  if (line == "n" || line == "no") return kButtonNegative;
  return std::nullopt;
}

}  // namespace

ConsoleToolkit::ConsoleToolkit(ConsoleOutput& out, std::string program, ConsoleAnswers answers)
    : out_(out), program_(std::move(program)), answers_(answers) {}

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
  std::string line = program_ + ": " + std::string(text);
  if (!options.informative.empty()) line += " (" + options.informative + ")";
  if (buttons != kButtonSetYesNo) {
    out_.Line(line);
    return kButtonAffirmative;  // the acknowledgement
  }
  if (answers_.yes_no) {
    out_.Line(line + " " + std::string(*answers_.yes_no == kButtonAffirmative ? kYes : kNo));
    return *answers_.yes_no;
  }
  return Ask(line);
}

int ConsoleToolkit::Ask(const std::string& question) {
  if (answers_.terminal == nullptr) {
    // Nobody to ask: nothing is done that only a yes may do.
    out_.Line(question + " " + std::string(kNo) + " (no answer given)");
    return kButtonNegative;
  }
  while (true) {
    out_.Prompt(question + " [s/n] ");
    std::string line;
    int c;
    while ((c = std::fgetc(answers_.terminal)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) {
      out_.Line("");
      return kButtonNegative;
    }
    if (const auto answer = ReadAnswer(line)) return *answer;
  }
}

void ConsoleToolkit::Stop(std::string_view error_text) {
  ++stops_;
  out_.Line(program_ + ": " + std::string(error_text));
}

void ConsoleToolkit::RunTimeError(int number) { out_.Line(program_ + ": run-time error " + std::to_string(number)); }

}  // namespace toolkit
