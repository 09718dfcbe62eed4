#include "platform/toolkit/console/console_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace toolkit {
namespace {

constexpr std::size_t kDefaultWidth = 80;

std::size_t TerminalWidth(std::FILE* stream) {
  winsize size{};
  // A terminal may report zero columns, which is treated like a failed query.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

}  // namespace

ConsoleOutput::ConsoleOutput(std::FILE* stream, std::optional<bool> terminal, std::optional<std::size_t> width)
    : stream_(stream),
      terminal_(terminal.value_or(::isatty(::fileno(stream)) == 1)),
      width_(width.value_or(terminal_ ? TerminalWidth(stream) : kDefaultWidth)),
      dumb_(!terminal.has_value() && DumbTerminal()) {}

ConsoleOutput::~ConsoleOutput() { EndStatus(); }

void ConsoleOutput::Line(std::string_view text) {
  EndStatus();
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void ConsoleOutput::Prompt(std::string_view text) {
  EndStatus();
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fflush(stream_);
}

void ConsoleOutput::Status(std::string_view text) {
  if (!terminal_) return;
  // Back to the start of the line, the new text, and the rest of the old
  // erased: by the terminal, or with blanks on one that knows no escape
  // codes (TERM=dumb, as an editor's shell window says).
  std::fputc('\r', stream_);
  std::fwrite(text.data(), 1, text.size(), stream_);
  if (dumb_) {
    for (std::size_t i = text.size(); i < status_size_; ++i) std::fputc(' ', stream_);
  } else {
    std::fputs("\x1b[K", stream_);
  }
  status_size_ = text.size();
  std::fflush(stream_);
  status_showing_ = true;
}

void ConsoleOutput::EndStatus() {
  if (!status_showing_) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
  status_showing_ = false;
  status_size_ = 0;
}

}  // namespace toolkit
