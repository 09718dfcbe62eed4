// The toolkit of a command-line program: messages go to the console in their
// own words after the program's name, a yes/no question takes the answer given on
// the command line or asks on the terminal, and stop texts are reported as
// errors. Its window is a status line (console_progress_window.h).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/toolkit/console/console_output.h"
#include "platform/toolkit/toolkit.h"

namespace toolkit {

struct ConsoleAnswers {
  // The answer to every yes/no question (kButtonAffirmative or
  // kButtonNegative), when it was given beforehand.
  std::optional<int> yes_no;
  // Where the user types an answer when none was given: a terminal, or
  // nothing, and then a question is answered in the negative.
  std::FILE* terminal = nullptr;
};

class ConsoleToolkit : public Toolkit {
 public:
  // `program` starts every line: messages, stop texts and run-time errors.
  ConsoleToolkit(ConsoleOutput& out, std::string program, ConsoleAnswers answers);

  // A status line showing the definition's first progress bar and text.
  std::unique_ptr<Window> CreateWindow(const WindowDefinition& definition,
                                       const std::vector<Binding>& bindings) override;
  void Beep(int, int) override {}
  int LastKeyCode() const override { return last_key_code_; }
  void SetLastKeyCode(int code) override { last_key_code_ = code; }
  int Message(std::string_view text, std::string_view caption, Icon icon, int buttons,
              const MessageOptions& options = {}) override;
  void Stop(std::string_view error_text) override;
  void RunTimeError(int number) override;

  int stops() const { return stops_; }

 private:
  int Ask(const std::string& question);

  ConsoleOutput& out_;
  std::string program_;
  ConsoleAnswers answers_;
  int last_key_code_ = 0;
  int stops_ = 0;
};

}  // namespace toolkit
