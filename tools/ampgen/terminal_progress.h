// The progress of a long command on standard error where that is a
// terminal, drawn as consolidate draws it: the name of the file being made,
// a bar and its percentage. Where standard error is no terminal nothing is
// drawn, so that what a script reads is the same with it as without.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/toolkit/console/console_output.h"
#include "platform/toolkit/console/console_progress_window.h"

namespace ampgen::cli {

class TerminalProgress {
 public:
  // Draws 0 % for `name` at once.
  explicit TerminalProgress(std::string name);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Whether the bar is on the screen: standard error is a terminal, and it
  // has not been stopped.
  bool shown() const { return window_.has_value(); }
  // `done` of `all` steps; drawn again only when the percentage changes.
  void Show(std::int64_t done, std::int64_t all);
  // 100 %, and the line left on the screen.
  void Finish();
  // The line left as it stands, before a failure is told below it.
  void Stop();

 private:
  toolkit::ConsoleOutput console_;
  std::string name_;
  std::int32_t percent_ = 0;
  std::optional<toolkit::ConsoleProgressWindow> window_;
};

}  // namespace ampgen::cli
