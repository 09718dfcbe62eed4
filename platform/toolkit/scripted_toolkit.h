// A toolkit for tests: the events are a script fed in beforehand, and every
// request the program makes of the toolkit is written to a log.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

namespace toolkit {

class ScriptedWindow;

class ScriptedToolkit : public Toolkit {
 public:
  // The window hands over its opened event first, then these, in order.
  void Feed(Event event);
  // Text typed into an entry and confirmed: the toolkit stores it into the
  // bound variable (or rejects it when it does not fit) and reports the event.
  void FeedTyping(int control, std::string text);
  // Text typed into an entry that the toolkit refuses.
  void FeedRejected(int control, std::string typed);
  // The check box set or cleared by the user and accepted.
  void FeedCheck(int control, bool checked);
  // Something the user does between events, such as marking rows.
  void FeedAction(std::function<void()> action);
  // Answers for the message facility, in order; when none is left it answers
  // with the affirmative code.
  void AnswerMessages(std::vector<int> answers);

  std::vector<std::string> log;                 // every request, in order
  std::vector<std::string> messages;            // "caption|text" of each message shown
  std::vector<MessageOptions> message_options;  // what came with each message
  std::vector<std::string> stops;               // each stop text
  std::map<int, std::string> shown;             // what each control showed at its last redisplay
  std::vector<int> progress_shown;              // the progress bar's value at each redisplay of it
  std::vector<std::string> texts_shown;         // a text control's text at each redisplay of it
  int last_key_code = 0;
  bool accept_all_pass = false;
  bool send_open_event = true;
  ScriptedWindow* window = nullptr;  // the window created last, while it exists

  std::unique_ptr<Window> CreateWindow(const WindowDefinition& definition,
                                       const std::vector<Binding>& bindings) override;
  void Beep(int frequency, int duration) override;
  int LastKeyCode() const override { return last_key_code; }
  void SetLastKeyCode(int code) override;
  int Message(std::string_view text, std::string_view caption, Icon icon, int buttons,
              const MessageOptions& options = {}) override;
  void Stop(std::string_view error_text) override;
  void RunTimeError(int number) override;

 private:
  friend class ScriptedWindow;
  struct Step {
    enum class Kind { kEvent, kTyping, kRejected, kCheck, kAction } kind;
    Event event{};
    std::string text;
    std::function<void()> action;
  };
  std::deque<Step> script_;
  std::deque<int> answers_;
};

class ScriptedWindow : public Window {
 public:
  ScriptedWindow(ScriptedToolkit& toolkit, WindowDefinition definition, std::vector<Binding> bindings);
  ~ScriptedWindow() override;

  void Open() override;
  void Close() override;
  bool NextEvent(Event& event) override;
  void EndEventLoop() override;
  void Display() override;
  void Display(int control) override;
  void Select(int control) override;
  void PostClose() override;
  void RegisterAlertKey(int key_code) override;
  bool InAcceptAllPass() const override { return toolkit_.accept_all_pass; }

  const WindowDefinition& definition() const { return definition_; }
  int focus() const { return focus_; }
  bool is_open() const { return open_; }

 private:
  const Binding* BindingOf(int control) const;
  void Show(int control);

  ScriptedToolkit& toolkit_;
  WindowDefinition definition_;
  std::vector<Binding> bindings_;
  bool open_ = false;
  bool opened_event_sent_ = false;
  bool close_posted_ = false;
  bool closed_ = false;
  int focus_ = 0;
};

}  // namespace toolkit
