// The window toolkit on Qt 6 Widgets. Everything runs on the thread of the
// process's QApplication: when the host has none, the first call makes one
// and keeps it for the life of the process; a call from any other thread is
// refused.
//
// Message facility: a QMessageBox with the text and caption, the icon
// (exclamation: warning, asterisk: information, question, hand: critical)
// and the buttons of the set: with the negative answer (4) in the set, "Sí"
// (answer 1) and "No" (answer 4, also Escape); otherwise "Aceptar" (answer 1);
// with the cancel answer (8), "Cancelar" after them, which Escape then gives.
// The message's labels replace these words; the alternative answer (16)
// comes after the affirmative one, and the offers after them all. Every
// button without a mnemonic gets one: its first letter no other has. Return gives the message's
// default answer; its details are the box's tooltip. The box is centred on the
// window shown last, in its font, and an empty caption shows as its title.
// Stop facility: a critical box with the error text and "Aceptar"; the
// program goes on after it. Off the application's thread the text goes to
// standard error instead, since no box can be shown there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/toolkit.h"

class QWidget;

namespace toolkit::qt {

class QtWindow;

class QtToolkit final : public Toolkit {
 public:
  // The toolkit for the calling thread, making the QApplication if there is
  // none yet. Nothing, with the reason in `refusal` (already reported through
  // the stop facility), when this thread cannot have it: another thread owns
  // the QApplication, the host's application object is not a QApplication,
  // or there is no display to show a window on.
  static QtToolkit* ForCallingThread(std::string& refusal);

  std::unique_ptr<Window> CreateWindow(const WindowDefinition& definition,
                                       const std::vector<Binding>& bindings) override;
  void Beep(int frequency, int duration) override;
  int LastKeyCode() const override { return last_key_code_; }
  void SetLastKeyCode(int code) override { last_key_code_ = code; }
  int Message(std::string_view text, std::string_view caption, Icon icon, int buttons,
              const MessageOptions& options = {}) override;
  void Stop(std::string_view error_text) override;
  void RunTimeError(int number) override;
  // The table window (table_window.h), application-modal over the window
  // shown last. Saving asks with Qt's own dialog, in Spanish; replacing a
  // file is for the program to ask. Progress shows in a box without a
  // cancel button while the work runs on a thread of its own. Documents open
  // through QDesktopServices.
  int MessageOffering(std::string_view text, std::string_view caption, Icon icon, std::string_view further,
                      std::string_view hint, const MessageOptions& options = {}) override;
  bool ShowTables(const TableWindowDefinition& definition, const std::vector<TableSource*>& tables,
                  const std::function<void(int button, int tab)>& pressed) override;
  std::string AskSaveFile(std::string_view caption, const std::string& proposed, std::string_view filter) override;
  void RunWithProgress(std::string_view text, const std::function<void(const ProgressReport&)>& work) override;
  bool OpenDocument(const std::string& path) override;
  // The box that says what the work waits for is application-modal, over
  // the window shown last (qt_toolkit_waiting.cpp).
  void RunWaiting(std::string_view stop, const std::function<void(WaitReport&)>& work) override;

  // The windows shown, in the order they were; messages belong to the last.
  void WindowShown(QtWindow* window);
  void WindowGone(QtWindow* window);

  // How many beeps have been given, for tests (the offscreen platform is silent).
  int beeps() const { return beeps_; }

 private:
  QtToolkit() = default;

  int last_key_code_ = 0;
  int beeps_ = 0;
  QWidget* Owner() const;  // of a box or window: the window shown last, or the active one

  std::vector<QtWindow*> shown_;
};

// The stop facility on any thread: a box on the QApplication's thread,
// standard error on any other or when there is no QApplication.
void ReportStop(std::string_view error_text);

}  // namespace toolkit::qt
