// For tests of windows on the Qt toolkit: a user's steps run while a
// window's event loop waits, message boxes answered by pressing their
// buttons, screenshots.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <vector>

class QTimer;

namespace toolkit::qt::testing {

// Runs steps one after another, each once `ready` says the program is
// waiting for the user again (every event of the step before handed over
// and handled). When the steps take longer than the time allowed, every
// window is asked to close and timed_out() tells so.
class UserSteps {
 public:
  explicit UserSteps(std::function<bool()> ready);
  ~UserSteps();
  UserSteps(const UserSteps&) = delete;
  UserSteps& operator=(const UserSteps&) = delete;

  UserSteps& Then(std::function<void()> step);
  void Start(int allowed_ms = 30000);

  bool done() const { return steps_.empty(); }
  bool timed_out() const { return timed_out_; }

 private:
  void Poll();

  std::function<bool()> ready_;
  std::deque<std::function<void()>> steps_;
  QTimer* poll_ = nullptr;
  QTimer* deadline_ = nullptr;
  bool running_step_ = false;
  bool timed_out_ = false;
};

// Counts the paint events of the widgets it watches.
class PaintCounter final : public QObject {
 public:
  std::map<QObject*, int> paints;
  void Watch(QWidget* widget) { widget->installEventFilter(this); }
  int total() const;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;
};

struct MessageBoxSeen {
  bool found = false;
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // their texts, in order
};

// Waits (from the event loop, up to `allowed_ms`) for a message box to be the
// active modal window, notes what it shows into `seen` and presses the
// button with the text `button`, as the user would.
void PressOnNextMessageBox(const QString& button, MessageBoxSeen& seen, int allowed_ms = 10000);

struct MessageBoxSeenAt : MessageBoxSeen {
  QRect geometry;       // where the box was, on the screen
  QString informative;  // its informative text
  QString tooltip;      // what it shows on hovering: its details
  QString default_button;
  QString font_family;
  int font_point_size = 0;
};

// Answers the message boxes that come one after another, each as the next
// of `buttons` says ("<Return>" and "<Escape>" for those keys), noting
// what each showed, until every answer has been given.
void PressOnMessageBoxes(const QStringList& buttons, std::vector<MessageBoxSeenAt>& seen, int allowed_ms = 20000);

// A double click as the window system delivers it: press, release, press,
// double click, release.
void DoubleClick(QWidget* widget, QPoint at);

// Types the text into the widget key by key, as a keyboard would, letters
// beyond ASCII included.
void TypeText(QWidget* widget, const QString& text);

// The visible top-level widget with this title, or nothing.
QWidget* FindWindow(const QString& title);

// Writes a picture of the widget as it is on the screen, making the folder
// when it is missing; false when it could not be written.
bool SaveScreenshot(QWidget* widget, const QString& path);

}  // namespace toolkit::qt::testing
