// The table window and what it needs of the toolkit: saving under a name,
// work with its progress, opening a document.
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <thread>

#include "platform/toolkit/qt/from_utf8.h"
#include "platform/toolkit/qt/qt_toolkit.h"
#include "platform/toolkit/qt/qt_window.h"
#include "platform/toolkit/qt/table_window.h"

namespace toolkit::qt {
namespace {

// How often the progress box takes up the percentage of the work.
constexpr int kProgressIntervalMs = 50;

}  // namespace

int QtToolkit::MessageOffering(std::string_view text, std::string_view caption, Icon icon, std::string_view further,
                               std::string_view hint, const MessageOptions& options) {
  // Works on a copy, with this offer put before the caller's own, so its button comes first among
  // the offers. Message returns kButtonFurther when it is pressed.
  MessageOptions offering = options;
  offering.offers.insert(offering.offers.begin(), {kButtonFurther, std::string(further), std::string(hint)});
  return Message(text, caption, icon, kButtonSetDefault, offering);
}

bool QtToolkit::ShowTables(const TableWindowDefinition& definition, const std::vector<TableSource*>& tables,
                           const std::function<void(int button, int tab)>& pressed) {
  QWidget* owner = Owner();
  TableWindow window(definition, tables, pressed, owner);
  if (owner != nullptr) window.setFont(owner->font());
  window.setWindowModality(Qt::ApplicationModal);
  // Runs an event loop until the window closes, so the window can live on the stack.
  window.exec();
  return true;
}

std::string QtToolkit::AskSaveFile(std::string_view caption, const std::string& proposed, std::string_view filter) {
  QFileDialog dialog(Owner(), FromUtf8(caption), FromUtf8(proposed), FromUtf8(filter));
  dialog.setObjectName(QStringLiteral("guardar"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Accepts a name that does not exist yet, which saving a new file needs.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt's own dialog, so that its words can be Spanish; the program asks
  // about replacing a file in its own words.
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Carpeta:"));
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Nombre:"));
  dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Tipo:"));
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Guardar"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Cancelar"));
  dialog.selectFile(FromUtf8(proposed));
  // An empty string tells the caller that no file was chosen.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

// Runs the work on a second thread while the calling thread keeps an event loop going, so the box
// still paints. Widgets belong to the application's thread, so the worker only writes two atomics
// and the timer carries them to the box.
void QtToolkit::RunWithProgress(std::string_view text, const std::function<void(const ProgressReport&)>& work) {
  QProgressDialog box(FromUtf8(text), QString(), 0, 100, Owner());
  box.setObjectName(QStringLiteral("progreso"));
  box.setWindowTitle(Owner() != nullptr ? Owner()->windowTitle() : QString());
  box.setCancelButton(nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  box.setMinimumDuration(0);
  // With closing or resetting on, the box would go away once the percentage reached 100, even with
  // work still to do.
  box.setAutoClose(false);
  box.setAutoReset(false);
  std::atomic<int> percent{0};
  std::atomic<bool> done{false};
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    box.setValue(percent.load());
    if (done.load()) loop.quit();
  });
  std::thread worker([&] {
    work([&](int p) { percent.store(p); });
    done.store(true);
  });
  box.show();
  // Work that ends before the timer starts is still noticed, because the first tick finds `done`
  // set.
  poll.start(kProgressIntervalMs);
  loop.exec();
  // The thread uses locals of this call by reference, and destroying a std::thread that was not
  // joined would end the process.
  worker.join();
  box.close();
}

bool QtToolkit::OpenDocument(const std::string& path) {
  // Building the URL from a local path keeps characters such as "#" part of the file name.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(FromUtf8(path)));
}

}  // namespace toolkit::qt
