// The window of a program that runs without one: it shows its progress bar
// and its text (the name of the file in hand) as a status line on the
// console, and has no events to hand over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/toolkit/console/console_output.h"
#include "platform/toolkit/toolkit.h"

namespace toolkit {

class ConsoleProgressWindow : public Window {
 public:
  // The percentage and the zero-terminated text of `capacity` bytes are the
  // variables bound to the progress bar and the text; `shown` gives the
  // text as it is shown, in the program's language.
  using TextShown = std::function<std::string(std::string_view)>;
  ConsoleProgressWindow(ConsoleOutput& out, const std::int32_t& percent, const char* text, std::size_t capacity,
                        TextShown shown = {});
  ~ConsoleProgressWindow() override;

  void Open() override {}
  // Leaves the last status line on the screen.
  void Close() override;
  bool NextEvent(Event&) override { return false; }
  void EndEventLoop() override {}
  // Draws the status line, but only when the percentage or the text has
  // changed: a run calls this once for every record it reads.
  void Display() override;
  void Display(int) override { Display(); }
  void Select(int) override {}
  void PostClose() override {}
  void RegisterAlertKey(int) override {}
  bool InAcceptAllPass() const override { return false; }
  // A run shows its progress from its start to its end. The refresh after
  // it puts the progress back at 0 for the list of a window; on a console
  // that would draw the last file again, at 0 %, below its 100 %.
  void BeginBusy() override { run_over_ = false; }
  void EndBusy() override;

  // The status line for a text and a percentage, at most `width` characters.
  static std::string StatusLine(std::string_view text, int percent, std::size_t width);

 private:
  ConsoleOutput& out_;
  const std::int32_t& percent_;
  const char* text_;
  std::size_t capacity_;
  TextShown shown_;
  bool drawn_ = false;
  bool run_over_ = false;
  std::int32_t drawn_percent_ = 0;
  std::string drawn_text_;
};

}  // namespace toolkit
