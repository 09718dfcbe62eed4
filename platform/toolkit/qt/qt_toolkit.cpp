#include "platform/toolkit/qt/qt_toolkit.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/toolkit/qt/from_utf8.h"
#include "platform/toolkit/qt/qt_window.h"

namespace toolkit::qt {
namespace {

// The cast also fails for a plain QCoreApplication, which cannot show widgets.
bool OnApplicationThread() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && app->thread() == QThread::currentThread();
}

// Without a display Qt would end the process when the application is made.
bool DisplayAvailable() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QMessageBox::Icon IconOf(Icon icon) {
  switch (icon) {
    case Icon::kExclamation:
      return QMessageBox::Warning;
    case Icon::kAsterisk:
      return QMessageBox::Information;
    case Icon::kQuestion:
      return QMessageBox::Question;
    case Icon::kHand:
      return QMessageBox::Critical;
    case Icon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

// Qt's notes about its own setting-up (no runtime directory, a platform
// plugin that cannot do something) are no message for the user; anything
// else goes on as Qt would show it.
QtMessageHandler previous_handler = nullptr;
// Critical and fatal messages always pass, whatever their text.
void QuietQtNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool note = type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg;
  if (note && (message.startsWith(QLatin1String("QStandardPaths: ")) ||
               message.startsWith(QLatin1String("This plugin does not support"))))
    return;
  if (previous_handler != nullptr) previous_handler(type, context, message);
  else qt_message_output(type, context, message);
}

QCoreApplication* MakeApplication() {
  // Installed before the application is made, since making it already gives off some of these
  // notes.
  previous_handler = qInstallMessageHandler(QuietQtNotes);
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char name[] = "ampgen";
  static char* argv[] = {name, nullptr};
  // Made once and never deleted, so no widget can outlast it during static destruction.
  static QApplication* app = new QApplication(argc, argv);  // kept until the process ends
  return app;
}

// Qt's own words (the file and print dialogs, a line entry's menu) in
// Spanish, as the window's are, from Qt's translations when they are there.
void SpeakSpanish(QCoreApplication& app) {
  static QTranslator* spanish = nullptr;  // kept, as the application keeps it, until the process ends
  if (spanish != nullptr) return;
  spanish = new QTranslator(&app);
  if (spanish->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(spanish);
}

}  // namespace

QtToolkit* QtToolkit::ForCallingThread(std::string& refusal) {
  static std::mutex making;
  QCoreApplication* app = nullptr;
  {
    std::lock_guard lock(making);
    app = QCoreApplication::instance();
    if (app == nullptr) {
      if (!DisplayAvailable()) {
        refusal =
            "AMPGEN: no hay pantalla en la que abrir la ventana (ni DISPLAY, ni WAYLAND_DISPLAY, ni QT_QPA_PLATFORM)";
        ReportStop(refusal);
        return nullptr;
      }
      app = MakeApplication();
    }
  }
  if (qobject_cast<QApplication*>(app) == nullptr) {
    refusal =
        "AMPGEN: la aplicación anfitriona no tiene interfaz de ventanas (su objeto de aplicación Qt no es una "
        "QApplication)";
    ReportStop(refusal);
    return nullptr;
  }
  if (app->thread() != QThread::currentThread()) {
    refusal =
        "AMPGEN: llamada rechazada: la ventana solo puede abrirse en el hilo de la aplicación Qt, "
        "no en el hilo que ha llamado";
    ReportStop(refusal);
    return nullptr;
  }
  SpeakSpanish(*app);
  static QtToolkit toolkit;
  return &toolkit;
}

std::unique_ptr<Window> QtToolkit::CreateWindow(const WindowDefinition& definition,
                                                const std::vector<Binding>& bindings) {
  return std::make_unique<QtWindow>(*this, definition, bindings);
}

// The frequency and duration are ignored; the system's own beep sounds.
void QtToolkit::Beep(int, int) {
  ++beeps_;
  QApplication::beep();
}

void QtToolkit::WindowShown(QtWindow* window) {
  // Removing it first moves a window shown again to the end without a duplicate: with A and B
  // listed, showing A gives B, A.
  WindowGone(window);
  shown_.push_back(window);
}

// A window must be taken off the list before it is destroyed, because Owner() uses the last
// pointer. Removing one that is not listed does nothing.
void QtToolkit::WindowGone(QtWindow* window) { std::erase(shown_, window); }

QWidget* QtToolkit::Owner() const {
  // A window of tables open over the others owns what comes up from it.
  if (QWidget* modal = QApplication::activeModalWidget();
      modal != nullptr && modal->inherits("QDialog") && modal->objectName() == QLatin1String("tablas"))
    return modal;
  return shown_.empty() ? QApplication::activeWindow() : shown_.back()->widget();
}

namespace {

// Gives every label without a mnemonic one: its first letter that no other
// button of the box has taken, so that Alt and a letter press each.
void AddMnemonics(std::vector<QString>& labels) {
  QString taken;
  for (const QString& l : labels)
    if (const auto at = l.indexOf(QLatin1Char('&')); at >= 0 && at + 1 < l.size()) taken += l[at + 1].toLower();
  for (QString& l : labels) {
    if (l.contains(QLatin1Char('&'))) continue;
    for (qsizetype i = 0; i < l.size(); ++i) {
      if (!l[i].isLetter() || taken.contains(l[i].toLower())) continue;
      taken += l[i].toLower();
      l.insert(i, QLatin1Char('&'));
      break;
    }
  }
}

struct BoxButton {
  int answer;
  QString label;
  QMessageBox::ButtonRole role;
  QString hint;
};

// The buttons of a set, in order, with the message's own labels and offers.
std::vector<BoxButton> ButtonsOf(int buttons, const MessageOptions& options) {
  auto label = [&options](int code, const char* own) {
    for (const auto& [answer, words] : options.labels)
      if (answer == code) return FromUtf8(words);
    return QString::fromUtf8(own);
  };
  std::vector<BoxButton> out;
  const bool yes_no = (buttons & kButtonNegative) != 0;
  if ((buttons & kButtonAffirmative) != 0 || !yes_no)
    out.push_back(
        {kButtonAffirmative, label(kButtonAffirmative, yes_no ? "Sí" : "Aceptar"), QMessageBox::AcceptRole, {}});
  if ((buttons & kButtonAlternative) != 0)
    out.push_back({kButtonAlternative, label(kButtonAlternative, "Otro"), QMessageBox::AcceptRole, {}});
  if (yes_no) out.push_back({kButtonNegative, label(kButtonNegative, "No"), QMessageBox::RejectRole, {}});
  // Escape does nothing rather than take the negative answer.
  if ((buttons & kButtonCancel) != 0)
    out.push_back({kButtonCancel, label(kButtonCancel, "Cancelar"), QMessageBox::RejectRole, {}});
  for (const auto& offer : options.offers)
    out.push_back({offer.answer, FromUtf8(offer.label), QMessageBox::ActionRole, FromUtf8(offer.hint)});
  std::vector<QString> labels;
  for (const auto& b : out) labels.push_back(b.label);
  AddMnemonics(labels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].label = labels[i];
  return out;
}

}  // namespace

int QtToolkit::Message(std::string_view text, std::string_view caption, Icon icon, int buttons,
                       const MessageOptions& options) {
  // The box belongs to the window shown last: centred on it, in its font,
  // and with its title where the message has no caption of its own.
  QWidget* owner = Owner();
  QString title = FromUtf8(caption);
  if (title.isEmpty() && owner != nullptr) title = owner->windowTitle();
  QMessageBox box(IconOf(icon), title, FromUtf8(text), QMessageBox::NoButton, owner);
  box.setTextFormat(Qt::PlainText);
  if (owner != nullptr) box.setFont(owner->font());
  if (!options.informative.empty()) box.setInformativeText(FromUtf8(options.informative));
  // Qt's own "Show Details..." would be in English: the details are the box's tooltip.
  if (!options.details.empty()) box.setToolTip(FromUtf8(options.details));
  std::vector<std::pair<QPushButton*, int>> answers;
  for (const BoxButton& b : ButtonsOf(buttons, options)) {
    QPushButton* button = box.addButton(b.label, b.role);
    if (!b.hint.isEmpty()) button->setToolTip(b.hint);
    if (b.answer == kButtonNegative || b.answer == kButtonCancel) box.setEscapeButton(button);
    answers.emplace_back(button, b.answer);
  }
  QPushButton* default_button = answers.front().first;
  for (const auto& [button, code] : answers)
    if (code == options.default_answer) default_button = button;
  box.setDefaultButton(default_button);
  box.exec();
  for (const auto& [button, code] : answers)
    if (box.clickedButton() == button) return code;
  if ((buttons & kButtonCancel) != 0) return kButtonCancel;
  return (buttons & kButtonNegative) != 0 ? kButtonNegative : kButtonAffirmative;
}

void QtToolkit::Stop(std::string_view error_text) { ReportStop(error_text); }

void QtToolkit::RunTimeError(int number) { ReportStop("Error de ejecución " + std::to_string(number)); }

void ReportStop(std::string_view error_text) {
  if (!OnApplicationThread()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(error_text.size()), error_text.data());
    std::fflush(stderr);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), FromUtf8(error_text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("&Aceptar"), QMessageBox::AcceptRole);
  box.exec();
}

}  // namespace toolkit::qt
