// A window of the Qt toolkit: a top-level QWidget holding one widget per
// control, placed in dialog units, whose bound variables it shows and sets.
//
// Events: the widgets' signals queue toolkit events, and NextEvent runs a
// nested QEventLoop until one is queued. What is queued:
//   - kOpenWindow when the window is opened;
//   - kGainFocus when it becomes the active window again after having lost
//     that (the first activation after opening belongs to kOpenWindow);
//   - kAccepted for a check box clicked (its variable is set first), a
//     button pressed, an entry confirmed by Enter, or left with a change
//     (its variable is set first); kRejected instead when what was typed
//     does not fit the variable or the picture: the refused text stays in the
//     entry until the entry is redisplayed;
//   - kCloseWindow for a posted close request and for the window's own close
//     control (which closes nothing by itself);
//   - kAlertKey for a registered alert key.
// F1 shows the window's help, Escape presses the cancel button, Return
// confirms an entry, presses the focused button or, in a list, toggles the
// current row's mark as Space does; Alt with a control's mnemonic presses
// it (a prompt's gives the focus to the control after it). The window is
// application-modal while open.
//
// While the program is busy, input to the window (keys, clicks, a close from
// its close control) is dropped, never played afterwards, and paint and
// expose events are still handled during Display.
//
// Display() updates a control only when its variable differs from what the
// control last showed (an entry the user has typed into counts as
// different), then repaints the updated widgets at once, with no event
// dispatched: the no-change path is a few comparisons.
//
// With AMPGEN_AUTOCLOSE=1 in the environment, a close request is posted right
// after the window has opened: the switch for unattended runs.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/toolkit/qt/picture.h"
#include "platform/toolkit/toolkit.h"

class QEventLoop;
class QWidget;
class QMessageBox;

namespace toolkit::qt {

class QtToolkit;
class ListModel;

class QtWindow final : public Window {
 public:
  QtWindow(QtToolkit& toolkit, const WindowDefinition& definition, const std::vector<Binding>& bindings);
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  void Open() override;
  void Close() override;
  bool NextEvent(Event& event) override;
  void EndEventLoop() override;
  void Display() override;
  void Display(int control) override;
  void Select(int control) override;
  void PostClose() override;
  void RegisterAlertKey(int key_code) override;
  // This toolkit never accepts every control in turn.
  bool InAcceptAllPass() const override { return false; }
  void BeginBusy() override;
  void EndBusy() override;

  // The top-level widget; its children are named after the controls ("?LOC:PATH").
  QWidget* widget() const { return top_; }
  QWidget* control_widget(int control) const;
  // Whether NextEvent is waiting for the user, with no event queued.
  bool WaitingForInput() const { return waiting_ != nullptr && events_.empty(); }

 private:
  struct Control;
  class TopWidget;
  class InputWatcher;
  friend class TopWidget;
  friend class InputWatcher;

  void Build();
  void BuildTopWidget();
  std::unique_ptr<Control> CreateControl(const ControlDefinition& d);
  void CreateCheckBox(Control& c);
  void CreateEntry(Control& c);
  void CreateProgressBar(Control& c);
  void CreateList(Control& c);
  void CreateButton(Control& c);
  void CreateLabel(Control& c);
  void Dress(Control& c);
  void LinkPromptsToTheirControls();
  void OrderTabByNumber();
  void Place(Control& c);
  bool Refresh(Control& c, bool force);
  // Refresh of a control bound to a text; false when it shows it already.
  bool RefreshText(Control& c, bool force);
  void Queue(Event event);
  void AcceptEntry(Control& c);
  void ToggleMark(Control& c, int row);
  void ShowHelp();
  void Activated();
  Control* Find(int number);

  QtToolkit& toolkit_;
  WindowDefinition definition_;
  std::vector<Binding> bindings_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Control*> bound_;       // the controls that have a variable
  std::vector<QWidget*> to_repaint_;  // kept to save an allocation per Display
  QWidget* top_ = nullptr;            // a TopWidget
  std::unique_ptr<InputWatcher> watcher_;
  QPointer<QMessageBox> help_;
  std::deque<Event> events_;
  QEventLoop* waiting_ = nullptr;
  std::set<int> alert_keys_;
  bool open_ = false;
  bool deactivated_ = false;
  bool close_handed_over_ = false;
  bool loop_ended_ = false;
  // Between BeginBusy and EndBusy: the window is repainted, input to it is dropped.
  bool busy_ = false;
  QElapsedTimer since_paint_;
};

}  // namespace toolkit::qt
