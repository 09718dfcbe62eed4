/*
 * Puts a set of TableSources into one dialog and keeps the screen in step with them. What the user
 * types, chooses or clicks ends in Search, Filter or Order on the sources, and PollTables, run
 * from a timer and straight after such input, brings their rows, titles and progress back. While
 * printing_ is set, polls do nothing and the search and filter pauses start over, so the rows on
 * paper hold still. models_, views_, sorted_column_ and descending_ run parallel to tables_, and a
 * tab's index is its table's. Settings are read late in the constructor and written in done().
 */
#include "platform/toolkit/qt/table_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/toolkit/qt/from_utf8.h"
#include "platform/toolkit/qt/table_model.h"
#include "platform/toolkit/qt/table_printing.h"

namespace toolkit::qt {
namespace {

// How often the tables are asked whether their work is done.
constexpr int kPollIntervalMs = 30;
// The pause in the typing after which the search text goes to the tables.
constexpr int kTypingPauseMs = 200;

}  // namespace

// The definition is copied, but the sources are held as plain pointers, so they must outlive the
// window. pressed is called with the button's index and the index of the tab in sight.
TableWindow::TableWindow(const TableWindowDefinition& definition, const std::vector<TableSource*>& tables,
                         std::function<void(int, int)> pressed, QWidget* parent)
    : QDialog(parent), definition_(definition), tables_(tables), pressed_(std::move(pressed)) {
  setWindowTitle(FromUtf8(definition_.title));
  setObjectName(QStringLiteral("tablas"));
  setSizeGripEnabled(true);
  // From the top: the search field, the tabs, the work under way, the buttons.
  auto* layout = new QVBoxLayout(this);
  // The rows are made in this order for more than looks: the search field, the filters, the views
  // and the tabs must exist before the remembered state is put into them and before the first
  // poll.
  layout->addLayout(MakeSearchRow());
  layout->addLayout(MakeFilterRows());
  layout->addWidget(MakeTabs(), 1);
  layout->addLayout(MakeBusyRow());
  layout->addLayout(MakeButtonRow());
  SearchWhenTheTypingPauses();
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, &TableWindow::PollTables);
  poll->start(kPollIntervalMs);
  AddShortcuts();
  const QFontMetrics metrics(font());
  // The definition's size counts characters and lines, with a floor of 40 by 12. With an x of 7
  // pixels, a width of 30 is raised to 40 and gives 280 pixels.
  resize(metrics.horizontalAdvance(QLatin1Char('x')) * std::max(definition_.width, 40),
         metrics.height() * std::max(definition_.height, 12));
  // The remembered geometry replaces the size just set, and is then cut to the screen, which may
  // be smaller than the last time. The poll at the end sets the busy line and the buttons before
  // the window is first seen.
  TakeUpWhatWasRemembered();
  FitTheScreen();
  PollTables();
}

// Never larger than the screen's available area, and wholly on it.
void TableWindow::FitTheScreen() {
  // The owner's screen decides where there is an owner, otherwise the primary one. With no screen
  // at all the window is left as it is.
  const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  // The frame's own size once shown; before, room for a title bar.
  QMargins frame(0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
  if (isVisible())
    frame = QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                     frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
  // The frame counts against the room: with 1040 pixels of height and a title bar of 30, the
  // contents get 1010 at most.
  resize(std::min(width(), room.width() - frame.left() - frame.right()),
         std::min(height(), room.height() - frame.top() - frame.bottom()));
  // From here on the rectangle includes the frame, because move() places a window by its frame and
  // not by its contents.
  QRect at = geometry().marginsAdded(frame);
  // Centring over the owner happens just before the first showing. Later calls must not pull back
  // a window that the user has moved.
  if (parentWidget() != nullptr && !isVisible() && !remembered_place_)
    at.moveCenter(parentWidget()->geometry().center());
  // QRect's right() is left plus width minus one, hence the + 1: in a room from 0 to 1919, a
  // window 800 wide may start at 1120 at the latest. The inner max keeps the upper bound from
  // falling below the lower one, which std::clamp does not allow; a window too wide then starts at
  // the room's left edge.
  at.moveLeft(std::clamp(at.left(), room.left(), std::max(room.left(), room.right() + 1 - at.width())));
  at.moveTop(std::clamp(at.top(), room.top(), std::max(room.top(), room.bottom() + 1 - at.height())));
  move(at.topLeft());
}

// Fits the window again, since the constructor had to estimate the frame, whose margins can be
// measured once the window is visible.
void TableWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FitTheScreen();
}

// Clearing the field sends textChanged, so the tables hear of the empty search after the usual
// pause. The event ends here, because QDialog would take the same Escape as a reject and close the
// window.
void TableWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !search_->text().isEmpty()) {
    search_->clear();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Accepting, rejecting and closing by the title bar all come through here in QDialog, so this one
// place saves the state. It is saved before the base class hides the window.
void TableWindow::done(int result) {
  Remember();
  QDialog::done(result);
}

// What is remembered, under the definition's name: the geometry, the tab
// in sight, and each tab's order.
void TableWindow::Remember() const {
  if (definition_.remembered_as.empty()) return;
  // The keys carry the position of the table or filter, as in "orden-0". Changing the order of
  // tables or filters in a definition therefore gives the saved values to different ones.
  QSettings settings(QStringLiteral("ampgen"), FromUtf8(definition_.remembered_as));
  settings.setValue(QStringLiteral("geometria"), saveGeometry());
  settings.setValue(QStringLiteral("pestana"), tabs_->currentIndex());
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    settings.setValue(QStringLiteral("orden-%1").arg(i), sorted_column_[i]);
    // The elements of a vector<bool> are proxies, so the cast is needed to get a plain bool for
    // the QVariant.
    settings.setValue(QStringLiteral("descendente-%1").arg(i), static_cast<bool>(descending_[i]));
  }
  // Amounts are saved as FilterSettings gives them, without dots: "1.500" comes back as "1500".
  const std::vector<std::string> values = FilterSettings();
  for (std::size_t i = 0; i < values.size(); ++i)
    settings.setValue(QStringLiteral("filtro-%1").arg(i), FromUtf8(values[i]));
}

// Puts back what Remember saved and checks it against the present tables, which may have fewer
// tabs or columns than when it was written.
void TableWindow::TakeUpWhatWasRemembered() {
  if (definition_.remembered_as.empty()) return;
  const QSettings settings(QStringLiteral("ampgen"), FromUtf8(definition_.remembered_as));
  // restoreGeometry returns false for data it cannot use; the window is then centred over its
  // owner as if nothing had been saved.
  if (settings.contains(QStringLiteral("geometria")))
    remembered_place_ = restoreGeometry(settings.value(QStringLiteral("geometria")).toByteArray());
  // A saved tab 5 in a window of three tabs becomes 2, the last one.
  tabs_->setCurrentIndex(std::clamp(settings.value(QStringLiteral("pestana"), 0).toInt(), 0, tabs_->count() - 1));
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    // A missing entry reads as -1, which is also what is saved for a table left in its own order.
    // Both are skipped, and so is a column the table no longer has.
    const int column = settings.value(QStringLiteral("orden-%1").arg(i), -1).toInt();
    if (column < 0 || column >= static_cast<int>(tables_[i]->Columns().size())) continue;
    descending_[i] = settings.value(QStringLiteral("descendente-%1").arg(i), false).toBool();
    sorted_column_[i] = column;
    // Setting the mark does not count as a click on the heading, so HeadingClicked does not run
    // and the table has to be given its order here.
    views_[i]->horizontalHeader()->setSortIndicator(column, descending_[i] ? Qt::DescendingOrder : Qt::AscendingOrder);
    tables_[i]->Order(column, descending_[i]);
  }
  // The choices take theirs once their values are there; an amount at once.
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    // An entry is added for each filter, even an empty one, so that the indexes match those of
    // filters_.
    remembered_filters_.push_back(settings.value(QStringLiteral("filtro-%1").arg(i)).toString());
    if (auto* amount = qobject_cast<QLineEdit*>(filters_[i]); amount != nullptr && !remembered_filters_[i].isEmpty()) {
      // Without the blocker setText would start the amount pause, and the filters would be applied
      // a second time after the call below.
      const QSignalBlocker quiet(amount);
      amount->setText(remembered_filters_[i]);
    }
  }
  // One call covers all the amounts. A window with choices alone has nothing to apply yet;
  // OfferFilterValues does it once it has set them.
  if (std::any_of(filters_.begin(), filters_.end(), [](QWidget* w) { return qobject_cast<QLineEdit*>(w) != nullptr; }))
    ApplyFilters();
}

QHBoxLayout* TableWindow::MakeSearchRow() {
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(FromUtf8(definition_.search_label), this);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("buscar"));
  // Without a placeholder of its own the field shows the hint, which is also its tool tip.
  search_->setPlaceholderText(
      FromUtf8(definition_.search_placeholder.empty() ? definition_.search_hint : definition_.search_placeholder));
  search_->setToolTip(FromUtf8(definition_.search_hint));
  search_->setClearButtonEnabled(true);
  label->setBuddy(search_);
  row->addWidget(label);
  row->addWidget(search_, 1);
  return row;
}

// The filters, four to a row, each after its label.
QGridLayout* TableWindow::MakeFilterRows() {
  constexpr int kPerRow = 4;
  auto* grid = new QGridLayout;
  // Made even when no filter is an amount, because ApplyFilters also uses it to try again while
  // printing is under way.
  amount_pause_ = new QTimer(this);
  amount_pause_->setSingleShot(true);
  amount_pause_->setInterval(kTypingPauseMs);
  connect(amount_pause_, &QTimer::timeout, this, &TableWindow::ApplyFilters);
  for (std::size_t i = 0; i < definition_.filters.size(); ++i) {
    const TableFilter& f = definition_.filters[i];
    auto* label = new QLabel(FromUtf8(f.label), this);
    QWidget* control = nullptr;
    if (f.kind == TableFilter::Kind::kChoice) {
      auto* choice = new QComboBox(this);
      // The first entry stands for no filter, and it is added before the signal is connected.
      // Adding to an empty box moves its index from -1 to 0, which would run ApplyFilters and a
      // poll before the views and models exist.
      choice->addItem(FromUtf8(f.all_text));
      choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      connect(choice, &QComboBox::currentIndexChanged, this, &TableWindow::ApplyFilters);
      control = choice;
    } else {
      auto* amount = new QLineEdit(this);
      // Dots are let through so that thousands can be grouped; FilterSettings takes them out
      // again.
      amount->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,19}")), amount));
      amount->setClearButtonEnabled(true);
      // Each keystroke starts the pause anew, so it runs out 200 ms after the last one.
      connect(amount, &QLineEdit::textChanged, amount_pause_, qOverload<>(&QTimer::start));
      control = amount;
    }
    control->setObjectName(QStringLiteral("filtro-%1").arg(i));
    control->setToolTip(FromUtf8(f.hint));
    label->setBuddy(control);
    // A filter takes two columns, label and control. Filter 5 falls in row 1 with its label in
    // column 2 and its control in column 3.
    const int row = static_cast<int>(i) / kPerRow, column = 2 * (static_cast<int>(i) % kPerRow);
    grid->addWidget(label, row, column);
    grid->addWidget(control, row, column + 1);
    filters_.push_back(control);
  }
  // The empty column after the last possible control takes the spare width, so the filters stay
  // together at the left.
  grid->setColumnStretch(2 * kPerRow, 1);
  return grid;
}

// What each filter is set to: a choice's value, or empty for its first
// entry; an amount's digits.
std::vector<std::string> TableWindow::FilterSettings() const {
  std::vector<std::string> values;
  // The values come in the order of filters_, one for each. A control that is not a combo box must
  // be a QLineEdit, as MakeFilterRows makes them, for the static_cast to hold. "1.250.000" goes
  // out as "1250000".
  for (QWidget* w : filters_) {
    if (auto* choice = qobject_cast<QComboBox*>(w))
      values.push_back(choice->currentIndex() <= 0 ? std::string() : choice->currentText().toStdString());
    else values.push_back(static_cast<QLineEdit*>(w)->text().remove(QLatin1Char('.')).toStdString());
  }
  return values;
}

void TableWindow::ApplyFilters() {
  // Filtering now would change the rows under the printer, so the pause is started again and again
  // until the printing is over.
  if (printing_) return amount_pause_->start();
  const std::vector<std::string> values = FilterSettings();
  // The tables behind the other tabs are filtered too, so changing tabs needs no further work.
  for (TableSource* t : tables_) t->Filter(values);
  PollTables();
}

// A choice's values, once a table knows them, and what it was left at.
void TableWindow::OfferFilterValues() {
  bool changed = false;
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    auto* choice = qobject_cast<QComboBox*>(filters_[i]);
    // More than one entry means that the choice has been filled already. This makes the method
    // cheap enough to run at each poll.
    if (choice == nullptr || choice->count() > 1) continue;
    // The first table that has values for the filter supplies them; the others are not asked.
    for (TableSource* t : tables_) {
      const std::vector<std::string> values = t->FilterValues(static_cast<int>(i));
      if (values.empty()) continue;
      // Filling and setting the box would otherwise run ApplyFilters for each choice; the one call
      // at the end serves them all.
      const QSignalBlocker quiet(choice);
      for (const auto& v : values) choice->addItem(FromUtf8(v));
      if (i < remembered_filters_.size() && !remembered_filters_[i].isEmpty()) {
        const int at = choice->findText(remembered_filters_[i]);
        // findText gives -1 for a value that is gone, and 0 is the entry for no filter; neither
        // changes anything.
        if (at > 0) {
          choice->setCurrentIndex(at);
          changed = true;
        }
      }
      break;
    }
  }
  // This comes back here through PollTables, but ends: the choices just filled are now passed
  // over, and changed stays false unless another one gets its values.
  if (changed) ApplyFilters();
}

QTabWidget* TableWindow::MakeTabs() {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("pestanas"));
  // MakeView appends to the parallel vectors, so the views must be made in the order of tables_.
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    QTableView* view = MakeView(*tables_[i], static_cast<int>(i));
    tabs_->addTab(view, FromUtf8(tables_[i]->Title()));
  }
  return tabs_;
}

QHBoxLayout* TableWindow::MakeBusyRow() {
  auto* row = new QHBoxLayout;
  busy_text_ = new QLabel(this);
  busy_text_->setObjectName(QStringLiteral("en-curso"));
  busy_bar_ = new QProgressBar(this);
  // The range matches the percentage that Busy reports.
  busy_bar_->setRange(0, 100);
  busy_bar_->setMaximumWidth(QFontMetrics(font()).horizontalAdvance(QLatin1Char('x')) * 30);
  row->addWidget(busy_text_, 1);
  row->addWidget(busy_bar_);
  return row;
}

// The definition's buttons from the left, the close button on the right.
QHBoxLayout* TableWindow::MakeButtonRow() {
  auto* row = new QHBoxLayout;
  for (std::size_t i = 0; i < definition_.buttons.size(); ++i) {
    auto* button = new QPushButton(FromUtf8(definition_.buttons[i]), this);
    button->setObjectName(QStringLiteral("boton-%1").arg(i));
    // In a dialog a push button is auto-default unless told otherwise, and Enter in the search
    // field would then press one.
    button->setAutoDefault(false);
    if (i < definition_.button_hints.size()) button->setToolTip(FromUtf8(definition_.button_hints[i]));
    connect(button, &QPushButton::clicked, this, [this, i] { pressed_(static_cast<int>(i), tabs_->currentIndex()); });
    row->addWidget(button);
    // Buttons in this list are disabled while a table is busy. The close button is left out of it
    // and stays usable.
    buttons_.push_back(button);
  }
  if (!definition_.print_text.empty()) {
    print_ = new QPushButton(FromUtf8(definition_.print_text), this);
    print_->setObjectName(QStringLiteral("imprimir"));
    print_->setAutoDefault(false);
    print_->setToolTip(FromUtf8(definition_.print_hint));
    connect(print_, &QPushButton::clicked, this, &TableWindow::Print);
    row->addWidget(print_);
  }
  row->addStretch(1);
  auto* close = new QPushButton(FromUtf8(definition_.close_text), this);
  close->setObjectName(QStringLiteral("cerrar"));
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(close);
  return row;
}

void TableWindow::SearchWhenTheTypingPauses() {
  typing_pause_ = new QTimer(this);
  typing_pause_->setSingleShot(true);
  typing_pause_->setInterval(kTypingPauseMs);
  connect(search_, &QLineEdit::textChanged, typing_pause_, qOverload<>(&QTimer::start));
  connect(typing_pause_, &QTimer::timeout, this, [this] {
    // The search waits for the end of the printing in the same way as the filters do.
    if (printing_) return typing_pause_->start();
    // The tables get a pointer and a length into this array, which lives until the handler
    // returns.
    const QByteArray text = search_->text().toUtf8();
    for (TableSource* t : tables_)
      if (t->Searchable()) t->Search({text.constData(), static_cast<std::size_t>(text.size())});
    PollTables();
  });
}

// Ctrl+F goes to the search field, F1 shows the help.
void TableWindow::AddShortcuts() {
  connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
    search_->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces it.
    search_->selectAll();
  });
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, &TableWindow::ShowHelp);
}

QTableView* TableWindow::MakeView(TableSource& source, int index) {
  auto* view = new QTableView(this);
  view->setObjectName(QStringLiteral("tabla-%1").arg(index));
  auto* model = new TableModel(source, view);
  view->setModel(model);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setTabKeyNavigation(false);  // Tab leaves the table for the next control
  view->setWordWrap(false);
  view->setAlternatingRowColors(true);
  // Every row of one height: the view then needs no row to place the others,
  // however many there are.
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(QFontMetrics(view->font()).height() + 6);
  view->verticalHeader()->hide();
  QHeaderView* header = view->horizontalHeader();
  // The view's own sorting is not switched on: a click reaches HeadingClicked, and the source
  // orders its rows itself.
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setHighlightSections(false);
  // Each column as wide as its heading with the sort mark, or as its
  // contents ask; the spare width stays at the right.
  header->setStretchLastSection(false);
  const QFontMetrics cells(view->font()), headings(header->font());
  const int character = cells.horizontalAdvance(QLatin1Char('0'));
  // Room for the sort mark on both sides of the heading, and some space. With a mark of 12 pixels
  // it is 40, so a heading of 80 asks for 120 and wins over ten characters of 8, which ask for 92.
  const int mark = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMarkSize) + 16;
  const auto& columns = source.Columns();
  for (std::size_t c = 0; c < columns.size(); ++c)
    header->resizeSection(static_cast<int>(c), std::max(character * columns[c].width + 12,
                                                        headings.horizontalAdvance(FromUtf8(columns[c].title)) + mark));
  connect(header, &QHeaderView::sectionClicked, this, [this, index](int column) { HeadingClicked(index, column); });
  // These four grow together, one entry per table; -1 and false say that no heading has been
  // clicked yet.
  models_.push_back(model);
  views_.push_back(view);
  sorted_column_.push_back(-1);
  descending_.push_back(false);
  return view;
}

void TableWindow::HeadingClicked(int index, int column) {
  const auto i = static_cast<std::size_t>(index);
  // The same column again turns the order round, another column starts ascending. Clicks on
  // columns 2, 2 and 3 give ascending, descending, ascending.
  descending_[i] = sorted_column_[i] == column ? !descending_[i] : false;
  sorted_column_[i] = column;
  views_[i]->horizontalHeader()->setSortIndicator(column, descending_[i] ? Qt::DescendingOrder : Qt::AscendingOrder);
  tables_[i]->Order(column, descending_[i]);
  PollTables();
}

void TableWindow::PollTables() {
  // The timer goes on firing while Print processes events. A poll taken then would reset the model
  // and could change the rows being printed.
  if (printing_) return;
  std::string busy;
  int percent = 0;
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    if (tables_[i]->Poll()) {
      // A true answer from Poll means something new to show, and the title is read again since it
      // may have changed too.
      models_[i]->Reset();
      tabs_->setTabText(static_cast<int>(i), FromUtf8(tables_[i]->Title()));
    }
    // With table 0 at 20 percent and table 1, in sight, at 70, the line shows table 1. With table
    // 0 in sight it keeps what it has, as the other then fails both conditions.
    int p = 0;
    const std::string b = tables_[i]->Busy(p);
    // The table in sight says first what it is doing.
    if (!b.empty() && (busy.empty() || static_cast<int>(i) == tabs_->currentIndex())) {
      busy = b;
      percent = p;
    }
  }
  // Print also reads this text: an empty one means that no table is busy.
  busy_text_->setText(FromUtf8(busy));
  busy_bar_->setVisible(!busy.empty());
  busy_bar_->setValue(percent);
  // What a button or the printing takes is what the tabs show, never half
  // of a filter or an order being worked out.
  for (QPushButton* b : buttons_) b->setEnabled(busy.empty());
  if (print_ != nullptr) print_->setEnabled(busy.empty());
  // Once the tables know their values, at the poll that tells they are read.
  OfferFilterValues();
}

// What a printed page says at its top: the window and the tab, the
// filters and the search that the tab follows, and when it was printed.
QStringList TableWindow::PrintHeading(int tab) const {
  QStringList heading{windowTitle() + QStringLiteral(" · ") + tabs_->tabText(tab)};
  const std::string kept = tables_[static_cast<std::size_t>(tab)]->Kept();
  if (!kept.empty()) heading << FromUtf8(kept);
  heading << QStringLiteral("Impreso el ") +
                 QLocale(QLocale::Spanish).toString(QDateTime::currentDateTime(), QStringLiteral("d/M/yyyy HH:mm"));
  return heading;
}

void TableWindow::Print() {
  const int tab = tabs_->currentIndex();
  // The disabled button does not cover a direct call to Print, which is public, so the state is
  // checked here as well.
  if (tab < 0 || !busy_text_->text().isEmpty()) return;
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  printer.setDocName(windowTitle());
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName(QStringLiteral("dialogo-imprimir"));
  if (dialog.exec() != QDialog::Accepted) return;
  // Set again because the dialog may have changed it, and the pages are laid out for landscape.
  printer.setPageOrientation(QPageLayout::Landscape);
  const QStringList heading = PrintHeading(tab);
  QProgressDialog progress(QStringLiteral("Imprimiendo ") + tabs_->tabText(tab) + QStringLiteral("…"),
                           QStringLiteral("Cancelar"), 0, 100, this);
  progress.setObjectName(QStringLiteral("imprimiendo"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  // The callback below processes events, so timers fire in the middle of the printing. This flag
  // holds back polls, searches and filters until it is cleared.
  printing_ = true;
  PrintTable(printer, *tables_[static_cast<std::size_t>(tab)], heading, [&](int done, int all) {
    // The product is worked out in 64 bits, since 30 million rows times 100 would overflow an int.
    // Row 50 of 200 gives 25; a table without rows counts as complete and avoids the division by
    // zero.
    progress.setValue(all == 0 ? 100 : static_cast<int>(static_cast<std::int64_t>(done) * 100 / all));
    // PrintTable holds this thread, so a click on the cancel button has to be let in here to be
    // seen by the next line.
    QCoreApplication::processEvents();
    return !progress.wasCanceled();
  });
  printing_ = false;
  // Takes up at once what the tables finished during the printing.
  PollTables();
}

void TableWindow::ShowHelp() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Ayuda: ") + windowTitle(), FromUtf8(definition_.help_text),
                  QMessageBox::NoButton, this);
  box.setObjectName(QStringLiteral("help"));
  // Plain text keeps signs such as < in the help from being read as markup.
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
  box.exec();
}

}  // namespace toolkit::qt
