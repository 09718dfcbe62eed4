// The toolkit of a command-line program: messages go to the console after
// the program's name, in the program's language, a yes/no question takes the
// answer given on the command line or asks on the terminal, and stop texts
// are reported as errors. Its window is a status line
// (console_progress_window.h).
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The words the console says a question and its answers in, and how it
// shows the texts the module gives it: in the program's language.
struct ConsoleWording {
  std::string yes = "Yes";  // an answer given, as it is shown after the question
  std::string no = "No";
  std::string choices = "[y/N]";                      // after a question asked on the terminal
  std::vector<std::string> yes_words = {"y", "yes"};  // the answers taken for each, in lower case
  std::vector<std::string> no_words = {"n", "no"};
  std::string hint = "Answer y (yes) or n (no).";  // after an answer that is neither, before the question again
  std::string taken_as_no = "taken as no";         // after a second answer that is neither
  std::string no_answer = "(no answer given)";     // after the question when there is nobody to ask
  std::string run_time_error = "run-time error %1$s";
  // The module's texts (messages and stop texts) as they are shown.
  std::function<std::string(std::string_view)> shown = [](std::string_view text) { return std::string(text); };
};

class ConsoleToolkit : public Toolkit {
 public:
  // `program` starts every line: messages, stop texts and run-time errors.
  ConsoleToolkit(ConsoleOutput& out, std::string program, ConsoleAnswers answers, ConsoleWording wording = {});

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
  std::optional<int> ReadAnswer(std::string line) const;

  ConsoleOutput& out_;
  std::string program_;
  ConsoleAnswers answers_;
  ConsoleWording wording_;
  int last_key_code_ = 0;
  int stops_ = 0;
};

}  // namespace toolkit
