/*
 * Plays the part of the user from a queue of steps, so that a program written against the toolkit
 * runs without a screen. The Feed methods fill the queue, and NextEvent of a ScriptedWindow takes
 * steps from it, writes typed or checked values into the bound variables and hands out the events.
 * Calls are noted in the toolkit's log in the order they come, and shown keeps the latest text of
 * each control. The queue belongs to the toolkit, so a later window goes on where the earlier one
 * stopped, and the toolkit must outlive its windows.
 */
#include "platform/toolkit/scripted_toolkit.h"

#include <cstring>

namespace toolkit {

void ScriptedToolkit::Feed(Event event) { script_.push_back({Step::Kind::kEvent, event, {}, {}}); }
// The event is queued as accepted, but NextEvent turns it into a rejection when the text does not
// fit the bound buffer.
void ScriptedToolkit::FeedTyping(int control, std::string text) {
  script_.push_back({Step::Kind::kTyping, {EventKind::kAccepted, control}, std::move(text), {}});
}
// The bound variable keeps its old value; the refused text goes no further than shown.
void ScriptedToolkit::FeedRejected(int control, std::string typed) {
  script_.push_back({Step::Kind::kRejected, {EventKind::kRejected, control}, std::move(typed), {}});
}
void ScriptedToolkit::FeedCheck(int control, bool checked) {
  script_.push_back({Step::Kind::kCheck, {EventKind::kAccepted, control}, checked ? "1" : "0", {}});
}
void ScriptedToolkit::FeedAction(std::function<void()> action) {
  script_.push_back({Step::Kind::kAction, {}, {}, std::move(action)});
}
// Replaces the answers still waiting instead of adding to them.
void ScriptedToolkit::AnswerMessages(std::vector<int> answers) { answers_.assign(answers.begin(), answers.end()); }

std::unique_ptr<Window> ScriptedToolkit::CreateWindow(const WindowDefinition& definition,
                                                      const std::vector<Binding>& bindings) {
  log.push_back("CreateWindow(" + definition.title + ")");
  auto w = std::make_unique<ScriptedWindow>(*this, definition, bindings);
  // The caller owns the window. This pointer follows the latest one made, and the window's
  // destructor clears it.
  window = w.get();
  return w;
}

void ScriptedToolkit::Beep(int frequency, int duration) {
  log.push_back("Beep(" + std::to_string(frequency) + "," + std::to_string(duration) + ")");
}

void ScriptedToolkit::SetLastKeyCode(int code) {
  log.push_back("SetLastKeyCode(" + std::to_string(code) + ")");
  last_key_code = code;
}

int ScriptedToolkit::Message(std::string_view text, std::string_view caption, Icon icon, int buttons,
                             const MessageOptions& options) {
  log.push_back("Message(" + std::string(caption) + "|" + std::string(text) + "|" +
                std::to_string(static_cast<int>(icon)) + "|" + std::to_string(buttons) + ")");
  messages.push_back(std::string(caption) + "|" + std::string(text));
  message_options.push_back(options);
  // Answers are used up in the order given; once they run out, each message is answered
  // affirmatively, whatever buttons it offers.
  if (answers_.empty()) return kButtonAffirmative;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedToolkit::Stop(std::string_view error_text) {
  log.push_back("Stop(" + std::string(error_text) + ")");
  stops.emplace_back(error_text);
}

void ScriptedToolkit::RunTimeError(int number) { log.push_back("RunTimeError(" + std::to_string(number) + ")"); }

ScriptedWindow::ScriptedWindow(ScriptedToolkit& toolkit, WindowDefinition definition, std::vector<Binding> bindings)
    : toolkit_(toolkit), definition_(std::move(definition)), bindings_(std::move(bindings)) {}

ScriptedWindow::~ScriptedWindow() {
  toolkit_.log.push_back("Dispose");
  // A newer window may have taken this place already, and its pointer must stay.
  if (toolkit_.window == this) toolkit_.window = nullptr;
}

void ScriptedWindow::Open() {
  toolkit_.log.push_back("Open");
  open_ = true;
}

void ScriptedWindow::Close() {
  toolkit_.log.push_back("Close");
  open_ = false;
}

// Returns the first binding of the control, or null when it has none.
const Binding* ScriptedWindow::BindingOf(int control) const {
  for (const auto& b : bindings_)
    if (b.control == control) return &b;
  return nullptr;
}

bool ScriptedWindow::NextEvent(Event& event) {
  if (closed_) return false;
  // A posted close goes ahead of the opening event and of the steps still queued. closed_ is set
  // together with the event, so the caller gets the close once and false from then on.
  if (close_posted_) {
    close_posted_ = false;
    closed_ = true;
    event = {EventKind::kCloseWindow, 0};
    return true;
  }
  if (!opened_event_sent_ && toolkit_.send_open_event) {
    opened_event_sent_ = true;
    event = {EventKind::kOpenWindow, 0};
    return true;
  }
  while (!toolkit_.script_.empty()) {
    // The step is taken out before it is carried out, so an action may feed further steps without
    // disturbing the one in hand.
    auto step = std::move(toolkit_.script_.front());
    toolkit_.script_.pop_front();
    using Kind = ScriptedToolkit::Step::Kind;
    switch (step.kind) {
      case Kind::kAction:
        step.action();
        // An action yields no event, so the next step follows within the same call. A close that
        // the action posts is noticed at the next call.
        continue;
      case Kind::kEvent:
        // Steps left behind a fed close stay in the queue for another window.
        if (step.event.kind == EventKind::kCloseWindow) closed_ = true;
        event = step.event;
        return true;
      case Kind::kCheck:
        // With no byte bound to the control nothing is written, but the event is still delivered.
        if (const auto* b = BindingOf(step.event.control); b != nullptr && b->kind == Binding::Kind::kByte)
          *b->byte = step.text == "1" ? 1 : 0;
        event = step.event;
        return true;
      case Kind::kTyping:
        if (const auto* b = BindingOf(step.event.control); b != nullptr && b->kind == Binding::Kind::kString) {
          // One byte is kept for the closing zero: a capacity of 10 takes 9 bytes and refuses 10.
          // A refused text leaves the variable as it was.
          if (step.text.size() >= b->capacity) {
            toolkit_.shown[step.event.control] = step.text;
            event = {EventKind::kRejected, step.event.control};
            return true;
          }
          // Clearing the whole buffer leaves no tail of a longer earlier text and supplies the
          // closing zero.
          std::memset(b->string, 0, b->capacity);
          std::memcpy(b->string, step.text.data(), step.text.size());
        }
        event = step.event;
        return true;
      case Kind::kRejected:
        toolkit_.shown[step.event.control] = step.text;  // the refused text stands in the control
        event = step.event;
        return true;
    }
  }
  // The script is over: the user closes the window.
  toolkit_.log.push_back("ScriptExhausted");
  closed_ = true;
  event = {EventKind::kCloseWindow, 0};
  return true;
}

void ScriptedWindow::EndEventLoop() { toolkit_.log.push_back("EndEventLoop"); }

void ScriptedWindow::Show(int control) {
  const Binding* b = BindingOf(control);
  if (b == nullptr) return;
  switch (b->kind) {
    case Binding::Kind::kByte:
      toolkit_.shown[control] = std::to_string(*b->byte);
      break;
    case Binding::Kind::kString:
      // strnlen stops at the capacity, so a buffer filled to its end without a zero is not read
      // beyond it.
      toolkit_.shown[control] = std::string(b->string, strnlen(b->string, b->capacity));
      toolkit_.texts_shown.push_back(toolkit_.shown[control]);
      break;
    case Binding::Kind::kInt32:
      toolkit_.shown[control] = std::to_string(*b->int32);
      // shown keeps just the last value, while this list keeps the whole course of the progress;
      // texts_shown does the same for strings.
      toolkit_.progress_shown.push_back(*b->int32);
      break;
    case Binding::Kind::kList:
      toolkit_.shown[control] = std::to_string(b->list->RowCount()) + " rows";
      break;
    case Binding::Kind::kNone:
      break;
  }
}

void ScriptedWindow::Display() {
  toolkit_.log.push_back("Display");
  for (const auto& b : bindings_) Show(b.control);
}

void ScriptedWindow::Display(int control) {
  toolkit_.log.push_back("Display(" + std::to_string(control) + ")");
  Show(control);
}

void ScriptedWindow::Select(int control) {
  toolkit_.log.push_back("Select(" + std::to_string(control) + ")");
  focus_ = control;
}

void ScriptedWindow::PostClose() {
  toolkit_.log.push_back("PostClose");
  // Nothing closes yet; the next call of NextEvent delivers the event.
  close_posted_ = true;
}

void ScriptedWindow::RegisterAlertKey(int key_code) {
  toolkit_.log.push_back("RegisterAlertKey(" + std::to_string(key_code) + ")");
}

}  // namespace toolkit
