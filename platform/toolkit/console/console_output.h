// The console a command-line program talks to the user on: whole lines of
// text, and on a terminal one status line below them that is redrawn in
// place while something goes on.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

namespace toolkit {

class ConsoleOutput {
 public:
  // Whether `stream` is a terminal, and how wide, is asked of the stream
  // unless given; a terminal found so is a dumb one (no escape codes) under
  // TERM=dumb, one given is not.
  explicit ConsoleOutput(std::FILE* stream, std::optional<bool> terminal = std::nullopt,
                         std::optional<std::size_t> width = std::nullopt);
  ~ConsoleOutput();  // leaves a status line in place
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  bool is_terminal() const { return terminal_; }
  // Characters a line can hold without wrapping.
  std::size_t width() const { return width_; }

  // A line of its own, below a status line that is showing.
  void Line(std::string_view text);
  // Text that the user's answer follows on the same line.
  void Prompt(std::string_view text);
  // Replaces the status line; nothing where the stream is no terminal.
  void Status(std::string_view text);
  // Leaves the status line as it stands; the next output starts below it.
  void EndStatus();

 private:
  std::FILE* stream_;
  bool terminal_;
  std::size_t width_;
  bool dumb_;                    // TERM=dumb: a terminal without escape codes
  std::size_t status_size_ = 0;  // the status line's bytes, to blank out
  bool status_showing_ = false;
};

}  // namespace toolkit
