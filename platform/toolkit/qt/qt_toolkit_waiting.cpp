// Work that may wait for another program, run on a thread of its own while
// the window stays painted: after a second of waiting, a box says for what,
// with a button that asks the work to stop waiting.
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/toolkit/qt/from_utf8.h"
#include "platform/toolkit/qt/qt_toolkit.h"

namespace toolkit::qt {
namespace {

// How long the work waits before the box says so, and how often the box
// takes up what the work says.
constexpr int kSilentWaitMs = 1000;
constexpr int kPollIntervalMs = 20;

class SharedReport final : public WaitReport {
 public:
  void Waiting(std::string text) override {
    std::lock_guard lock(mutex_);
    if (text != text_) since_.start();
    text_ = std::move(text);
  }
  bool StopAsked() const override { return stop_.load(); }
  void AskToStop() { stop_.store(true); }
  // What the work has waited for a second or more; empty for nothing.
  std::string LongWait() const {
    std::lock_guard lock(mutex_);
    return !text_.empty() && since_.isValid() && since_.hasExpired(kSilentWaitMs) ? text_ : std::string();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  QElapsedTimer since_;
  std::atomic<bool> stop_{false};
};

// The box: what is waited for, and the button that stops the wait.
class WaitBox final : public QDialog {
 public:
  WaitBox(std::string_view stop, QWidget* owner, SharedReport& report) : QDialog(owner) {
    setObjectName(QStringLiteral("espera"));
    setWindowTitle(owner != nullptr ? owner->windowTitle() : QString());
    setWindowModality(Qt::ApplicationModal);
    if (owner != nullptr) setFont(owner->font());
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("espera-texto"));
    auto* button = new QPushButton(FromUtf8(stop), this);
    button->setObjectName(QStringLiteral("dejar-de-esperar"));
    connect(button, &QPushButton::clicked, this, [button, &report] {
      report.AskToStop();
      button->setEnabled(false);
    });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(row);
  }
  void Say(const std::string& text) {
    text_->setText(FromUtf8(text));
    if (!isVisible()) show();
  }
  // Escape stops the wait as the button does; the box goes with the work.
  void reject() override {
    if (auto* button = findChild<QPushButton*>(QStringLiteral("dejar-de-esperar"))) button->click();
  }

 private:
  QLabel* text_ = nullptr;
};

}  // namespace

void QtToolkit::RunWaiting(std::string_view stop, const std::function<void(WaitReport&)>& work) {
  SharedReport report;
  WaitBox box(stop, Owner(), report);
  std::atomic<bool> done{false};
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done.load()) return loop.quit();
    if (const std::string waiting = report.LongWait(); !waiting.empty()) box.Say(waiting);
    else if (box.isVisible()) box.hide();
  });
  std::thread worker([&] {
    work(report);
    done.store(true);
  });
  poll.start(kPollIntervalMs);
  loop.exec();
  worker.join();
  box.hide();
}

}  // namespace toolkit::qt
