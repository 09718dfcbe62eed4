/*
 * Drives windows from inside the event loop, so that a test can act while a modal window blocks
 * the code that opened it. UserSteps takes steps from a queue on a timer, and the two message box
 * functions poll for an active modal box, record it and then answer it. Those two return at once,
 * so they are called before the code that opens the box, and the results they fill must outlive
 * their timers. The other functions act on widgets directly.
 */
#include "platform/toolkit/qt/qt_test_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

namespace toolkit::qt::testing {

UserSteps::UserSteps(std::function<bool()> ready) : ready_(std::move(ready)) {}

UserSteps::~UserSteps() {
  delete poll_;
  delete deadline_;
}

UserSteps& UserSteps::Then(std::function<void()> step) {
  steps_.push_back(std::move(step));
  return *this;
}

void UserSteps::Start(int allowed_ms) {
  poll_ = new QTimer;
  poll_->setInterval(2);
  QObject::connect(poll_, &QTimer::timeout, [this] { Poll(); });
  poll_->start();
  deadline_ = new QTimer;
  deadline_->setSingleShot(true);
  QObject::connect(deadline_, &QTimer::timeout, [this] {
    timed_out_ = true;
    // Dropping the remaining steps also makes done() true, so a test needs timed_out() to tell the
    // two endings apart.
    steps_.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->close();
  });
  deadline_->start(allowed_ms);
}

void UserSteps::Poll() {
  // A step may run an event loop of its own, for example by opening a modal window, and the timer
  // keeps firing in it; running_step_ keeps the next step from starting inside the current one.
  if (running_step_ || steps_.empty() || !ready_()) return;
  auto step = std::move(steps_.front());
  steps_.pop_front();
  running_step_ = true;
  step();
  running_step_ = false;
  if (steps_.empty()) {
    poll_->stop();
    deadline_->stop();
  }
}

int PaintCounter::total() const {
  int n = 0;
  for (const auto& [widget, count] : paints) n += count;
  return n;
}

bool PaintCounter::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::Paint) ++paints[object];
  // False lets the event go on to the widget, which still paints.
  return false;
}

namespace {

// A button's text as it reads, without the mark of its mnemonic.
QString Shown(const QString& text) {
  QString shown = text;
  // The doubled mark is set aside first, since removing the single marks would take it too: "A &&
  // &B" becomes "A & B".
  shown.replace(QLatin1String("&&"), QStringLiteral("\x01"));
  shown.remove(QLatin1Char('&'));
  shown.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return shown;
}

}  // namespace

void PressOnNextMessageBox(const QString& button, MessageBoxSeen& seen, int allowed_ms) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, button, &seen, allowed_ms] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
      // The time limit counts only while no box is showing.
      if (clock->elapsed() > allowed_ms) {
        timer->stop();
        timer->deleteLater();
      }
      return;
    }
    // Stopped before the click, so that no later tick answers a second box.
    timer->stop();
    timer->deleteLater();
    seen.found = true;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons.clear();
    QAbstractButton* press = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      seen.buttons << Shown(b->text());
      if (Shown(b->text()) == button) press = b;
    }
    if (press != nullptr) press->click();
    else box->reject();
  });
  timer->start();
}

void PressOnMessageBoxes(const QStringList& buttons, std::vector<MessageBoxSeenAt>& seen, int allowed_ms) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  auto last = std::make_shared<QPointer<QMessageBox>>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, last, buttons, &seen, allowed_ms] {
    if (clock->elapsed() > allowed_ms) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box already answered may still be closing and is passed over. The QPointer turns null when
    // its box is destroyed, so a new box at the same address still counts as new.
    if (box == nullptr || !box->isVisible() || box == last->data()) return;
    *last = box;
    MessageBoxSeenAt s;
    s.found = true;
    s.caption = box->windowTitle();
    s.text = box->text();
    s.icon = box->icon();
    s.informative = box->informativeText();
    s.tooltip = box->toolTip();
    s.geometry = box->frameGeometry();
    s.font_family = box->font().family();
    s.font_point_size = box->font().pointSize();
    if (box->defaultButton() != nullptr) s.default_button = Shown(box->defaultButton()->text());
    // The number of boxes recorded picks the answer, so `seen` has to start empty for the first
    // answer to go to the first box.
    const QString want = seen.size() < static_cast<std::size_t>(buttons.size())
                             ? buttons[static_cast<qsizetype>(seen.size())]
                             : QString();
    QAbstractButton* press = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      s.buttons << Shown(b->text());
      if (Shown(b->text()) == want) press = b;
    }
    // Recorded before the answer is given, because the press may open the next box within the same
    // call, and that box must find the count already raised.
    seen.push_back(s);
    if (seen.size() >= static_cast<std::size_t>(buttons.size())) {
      timer->stop();
      timer->deleteLater();
    }
    if (want == QLatin1String("<Return>")) QTest::keyClick(box, Qt::Key_Return);
    else if (want == QLatin1String("<Escape>")) QTest::keyClick(box, Qt::Key_Escape);
    else if (press != nullptr) press->click();
    else box->reject();
  });
  timer->start();
}

void DoubleClick(QWidget* widget, QPoint at) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    // Qt numbers these letter keys by their capital, so "ñ" goes out as the key of "Ñ" (0xD1)
    // while the text sent stays "ñ".
    const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
  }
}

QWidget* FindWindow(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

bool SaveScreenshot(QWidget* widget, const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  return widget->grab().save(path, "PNG");
}

}  // namespace toolkit::qt::testing
