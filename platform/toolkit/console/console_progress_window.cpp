/*
 * Draws a run's progress as a status line made of a text and a bar. Display reads the bound
 * percentage and text on each call, compares them with what was last drawn, and passes a fitted
 * line to the console only on a change. EndBusy stops further drawing until BeginBusy allows it
 * again.
 */
#include "platform/toolkit/console/console_progress_window.h"

#include <algorithm>
#include <cstring>

namespace toolkit {
namespace {

constexpr std::size_t kBarWidth = 20;
constexpr std::string_view kCut = "...";

std::size_t Characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The last `n` characters of a UTF-8 text.
std::string_view LastCharacters(std::string_view utf8, std::size_t n) {
  // Walks backwards and counts only bytes that start a character, so the cut never falls inside
  // one.
  std::size_t at = utf8.size();
  for (std::size_t seen = 0; at > 0 && seen < n;) {
    --at;
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80) ++seen;
  }
  return utf8.substr(at);
}

}  // namespace

// The console, the percentage and the text buffer are referred to, not copied, so they must
// outlive the window.
ConsoleProgressWindow::ConsoleProgressWindow(ConsoleOutput& out, const std::int32_t& percent, const char* text,
                                             std::size_t capacity, TextShown shown)
    : out_(out), percent_(percent), text_(text), capacity_(capacity), shown_(std::move(shown)) {}

ConsoleProgressWindow::~ConsoleProgressWindow() { Close(); }

void ConsoleProgressWindow::Close() {
  if (drawn_) out_.EndStatus();
  drawn_ = false;
}

void ConsoleProgressWindow::EndBusy() {
  Close();
  run_over_ = true;
}

std::string ConsoleProgressWindow::StatusLine(std::string_view text, int percent, std::size_t width) {
  // Keeps the bar within its 20 places and the number within three digits; the padding below would
  // underflow with more.
  percent = std::clamp(percent, 0, 100);
  const std::size_t filled = kBarWidth * static_cast<std::size_t>(percent) / 100;
  std::string number = std::to_string(percent);
  number.insert(0, 3 - number.size(), ' ');
  const std::string bar = "  [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + number + "%";
  // The end of a long name tells more than its start.
  std::string name(text);
  if (Characters(name) + Characters(bar) > width) {
    // At width 79 the bar takes 29 characters, so a name over 50 is cut to "..." and its last 47.
    // The comparison comes first because the unsigned subtraction would wrap on a narrow console.
    const std::size_t room = width > Characters(bar) + kCut.size() ? width - Characters(bar) - kCut.size() : 0;
    name = std::string(kCut) + std::string(LastCharacters(name, room));
  }
  return name + bar;
}

void ConsoleProgressWindow::Display() {
  if (run_over_) return;
  // The capacity bounds the read even when the buffer holds no terminator.
  std::string_view text(text_, strnlen(text_, capacity_));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Read once, so the value compared, drawn and remembered is the same.
  const std::int32_t percent = percent_;
  if (drawn_ && percent == drawn_percent_ && text == drawn_text_) return;
  // Each file keeps the line it ended on.
  if (drawn_ && text != drawn_text_) out_.EndStatus();
  // One character short of the width, so the cursor never wraps the line.
  const std::size_t width = out_.width() > 1 ? out_.width() - 1 : 1;
  out_.Status(StatusLine(shown_ ? shown_(text) : std::string(text), percent, width));
  drawn_ = true;
  drawn_percent_ = percent;
  // Remembers the bound text before shown_ changes it, since the next call compares against the
  // bound text.
  drawn_text_ = std::string(text);
}

}  // namespace toolkit
