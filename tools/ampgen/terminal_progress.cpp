/*
 * Draws a percentage on standard error through a window that exists only on a terminal and until
 * Stop; without it, calls to draw or stop do nothing.
 */
#include "tools/ampgen/terminal_progress.h"

#include <algorithm>
#include <cstdio>

namespace ampgen::cli {

TerminalProgress::TerminalProgress(std::string name) : console_(stderr), name_(std::move(name)) {
  if (!console_.is_terminal()) return;
  window_.emplace(console_, percent_, name_.c_str(), name_.size() + 1);
  window_->Display();
}

void TerminalProgress::Show(std::int64_t done, std::int64_t all) {
  if (!window_) return;
  // An empty total counts as 0 % and steps past the end as 100 %.
  const std::int64_t percent = all > 0 ? std::clamp<std::int64_t>(done * 100 / all, 0, 100) : 0;
  if (percent == percent_) return;
  percent_ = static_cast<std::int32_t>(percent);
  window_->Display();
}

void TerminalProgress::Finish() {
  Show(1, 1);
  Stop();
}

void TerminalProgress::Stop() {
  if (window_) window_->Close();
  window_.reset();
}

}  // namespace ampgen::cli
