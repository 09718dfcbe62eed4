#include "platform/toolkit/qt/qt_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QValidator>
#include <algorithm>
#include <cstring>

#include "platform/toolkit/qt/column_format.h"
#include "platform/toolkit/qt/dialog_units.h"
#include "platform/toolkit/qt/from_utf8.h"
#include "platform/toolkit/qt/key_codes.h"
#include "platform/toolkit/qt/list_model.h"
#include "platform/toolkit/qt/qt_toolkit.h"

namespace toolkit::qt {
namespace {

// The exit code with which a queued event wakes NextEvent's loop; any other
// end of that loop (the application quitting) is taken as a close request.
constexpr int kWakeCode = 0x414D;
// An entry or a display text of automatic width ends this far from the
// window's right edge at the most.
constexpr int kRightMargin = 12;
// The padding of a button of automatic width, on top of its text.
constexpr int kButtonPadding = 10;
// While the program is busy, the window is repainted at most this often.
constexpr int kBusyPaintIntervalMs = 40;

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

// The text with its mnemonic letter marked for Qt ("&Procesar Marcados"):
// the first letter that is the mnemonic, in either case; ampersands of the
// text itself stay as they are.
QString WithMnemonic(const std::string& text, char mnemonic) {
  QString shown = FromUtf8(text);
  shown.replace(QLatin1Char('&'), QLatin1String("&&"));
  if (mnemonic == 0) return shown;
  const qsizetype at = shown.indexOf(QChar::fromLatin1(mnemonic), 0, Qt::CaseInsensitive);
  if (at >= 0) shown.insert(at, QLatin1Char('&'));
  return shown;
}

// Takes at most as much as the variable holds (bytes of UTF-8, less the
// terminator) and the picture shows (characters), so that nothing typed is
// dropped later.
class FitValidator final : public QValidator {
 public:
  FitValidator(std::size_t bytes, std::size_t characters, QObject* parent)
      : QValidator(parent), bytes_(bytes), characters_(characters) {}
  State validate(QString& input, int&) const override {
    const QByteArray utf8 = input.toUtf8();
    if (static_cast<std::size_t>(utf8.size()) > bytes_) return Invalid;
    if (characters_ > 0 && CharacterCount({utf8.constData(), static_cast<std::size_t>(utf8.size())}) > characters_)
      return Invalid;
    return Acceptable;
  }

 private:
  std::size_t bytes_;
  std::size_t characters_;
};

// A list that says why it is empty.
class ListView final : public QTreeView {
 public:
  ListView(QWidget* parent) : QTreeView(parent) {}
  ListModel* list_model = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QTreeView::paintEvent(event);
    if (list_model == nullptr || list_model->rowCount() != 0) return;
    const std::string empty = list_model->source().EmptyText();
    if (empty.empty()) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                     QString::fromUtf8(empty.data(), static_cast<qsizetype>(empty.size())));
  }
};

// Draws the line along a column's right edge that the column format asks for.
class ColumnDelegate final : public QStyledItemDelegate {
 public:
  ColumnDelegate(const ListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const auto& columns = model_.columns();
    if (index.column() < static_cast<int>(columns.size()) &&
        columns[static_cast<std::size_t>(index.column())].right_border) {
      painter->save();
      painter->setPen(option.palette.color(QPalette::Mid));
      painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
      painter->restore();
    }
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.row() < model_.source().RowCount() && model_.source().Marked(index.row() + 1)) option->font.setBold(true);
  }

 private:
  const ListModel& model_;
};

// The hint, and under it the explanation.
void SetToolTip(QWidget& widget, const ControlDefinition& d) {
  std::string tip = d.hint;
  if (!d.explanation.empty()) tip += (tip.empty() ? "" : "\n") + d.explanation;
  if (!tip.empty()) widget.setToolTip(FromUtf8(tip));
}

// A list shows whole rows, one of them current, and is never edited.
void SetUpListView(QTreeView& view, ListModel& model) {
  view.setModel(&model);
  view.setItemDelegate(new ColumnDelegate(model, &view));
  view.setRootIsDecorated(false);
  view.setItemsExpandable(false);
  view.setUniformRowHeights(true);
  view.setAllColumnsShowFocus(true);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setTabKeyNavigation(false);  // Tab leaves the list; it never walks its cells
  view.setExpandsOnDoubleClick(false);
  // Names that differ only at their end ("amn01002_bogota.dat") keep it in sight.
  view.setTextElideMode(Qt::ElideMiddle);
  QHeaderView* header = view.header();
  header->setStretchLastSection(false);
  header->setSectionsMovable(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(1);
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// The columns keep the proportions of their widths and share out the room
// beside the vertical scroll bar, so that none is ever needed across.
void SizeListColumns(QTreeView& view, const std::vector<ListColumn>& columns, const DialogUnits& units,
                     int list_width) {
  int total = 0;
  for (const auto& column : columns) total += units.X(column.width);
  const int room = units.X(list_width) - 2 * view.frameWidth() -
                   view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view.verticalScrollBar());
  const double scale = total > room && total > 0 ? static_cast<double>(room) / total : 1.0;
  QHeaderView* header = view.header();
  int used = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int section = static_cast<int>(i);
    header->setSectionResizeMode(section, columns[i].resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
    int width = static_cast<int>(units.X(columns[i].width) * scale);
    if (i + 1 == columns.size() && scale < 1.0) width = room - used;
    header->resizeSection(section, width);
    used += width;
  }
}

}  // namespace

struct QtWindow::Control {
  ControlDefinition definition;
  Picture picture;
  const Binding* binding = nullptr;
  QWidget* widget = nullptr;
  QWidget* paint_target = nullptr;  // what to repaint: the widget, or a list's viewport
  QCheckBox* check = nullptr;
  QLineEdit* entry = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* label = nullptr;
  QTreeView* list = nullptr;
  ListModel* model = nullptr;
  // What the control last showed of its variable.
  bool shown = false;
  std::int64_t shown_number = 0;
  std::string shown_bytes;
};

// The top-level widget: the window's own close control asks, it does not
// close; activation after a deactivation is the focus coming back.
class QtWindow::TopWidget final : public QWidget {
 public:
  explicit TopWidget(QtWindow& owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    // A close asked for while the program was busy is input like any other.
    if (owner_.open_ && !owner_.busy_) owner_.Queue({EventKind::kCloseWindow, 0});
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::WindowDeactivate) owner_.deactivated_ = true;
    if (event->type() == QEvent::WindowActivate) owner_.Activated();
    return QWidget::event(event);
  }

 private:
  QtWindow& owner_;
};

// Watches the input to the window, before its widgets see it: the last key
// code, the alert keys, the help key, an entry being left, and the marking
// gestures of lists.
class QtWindow::InputWatcher final : public QObject {
 public:
  explicit InputWatcher(QtWindow& owner) : owner_(owner) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (owner_.busy_ && IsUserInput(event->type()) && object->isWidgetType() &&
        static_cast<QWidget*>(object)->window() == owner_.top_)
      return true;  // the program is busy: input is dropped, never played later
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::FocusOut:
        break;
      default:
        return false;
    }
    if (!object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->window() != owner_.top_) return false;
    switch (event->type()) {
      case QEvent::KeyPress:
        return Key(widget, *static_cast<QKeyEvent*>(event));
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        return Mouse(widget, *static_cast<QMouseEvent*>(event));
      default:
        FocusOut(widget, *static_cast<QFocusEvent*>(event));
        return false;
    }
  }

 private:
  Control* ControlOf(const QWidget* widget) const {
    for (const auto& c : owner_.controls_)
      if (c->widget == widget || (c->list != nullptr && c->list->viewport() == widget)) return c.get();
    return nullptr;
  }

  bool Key(QWidget* widget, const QKeyEvent& key) {
    const int code = KeyCode(key.key(), key.modifiers());
    if (code != 0) owner_.toolkit_.SetLastKeyCode(code);
    if (code != 0 && owner_.alert_keys_.count(code) != 0) {
      owner_.Queue({EventKind::kAlertKey, 0});
      return true;
    }
    if (key.key() == Qt::Key_F1 && key.modifiers() == Qt::NoModifier) {
      owner_.ShowHelp();
      return true;
    }
    const bool plain = key.modifiers() == Qt::NoModifier || key.modifiers() == Qt::KeypadModifier;
    if (key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier) {
      for (const auto& c : owner_.controls_)
        if (c->definition.kind == ControlKind::kButton && c->definition.cancel && c->widget->isEnabled()) {
          static_cast<QPushButton*>(c->widget)->click();
          return true;
        }
      return false;
    }
    Control* c = ControlOf(widget);
    if (c == nullptr) return false;
    if (plain && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)) {
      // Return confirms an entry and presses the button that has the focus.
      if (c->entry != nullptr) {
        owner_.AcceptEntry(*c);
        return true;
      }
      if (c->definition.kind == ControlKind::kButton) {
        static_cast<QPushButton*>(c->widget)->click();
        return true;
      }
      // In a list, Return marks the current row, as Space does.
      if (c->list != nullptr) return ToggleCurrent(*c);
      return false;
    }
    if (key.key() == Qt::Key_Space && key.modifiers() == Qt::NoModifier && c->list != nullptr) return ToggleCurrent(*c);
    return false;
  }

  bool ToggleCurrent(Control& c) {
    const QModelIndex current = c.list->currentIndex();
    if (current.isValid()) owner_.ToggleMark(c, current.row() + 1);
    return true;
  }

  bool Mouse(QWidget* widget, const QMouseEvent& mouse) {
    if (mouse.type() == QEvent::MouseButtonPress) owner_.toolkit_.SetLastKeyCode(MouseCode(mouse.button()));
    Control* c = ControlOf(widget);
    if (c == nullptr || c->list == nullptr || widget != c->list->viewport() || mouse.button() != Qt::LeftButton)
      return false;
    const QModelIndex at = c->list->indexAt(mouse.position().toPoint());
    if (!at.isValid()) return false;
    // A click on the mark column toggles the mark, a double click elsewhere
    // on the row does. A double click on the mark column is one toggle:
    // what follows its first press (a second press, the double click) is
    // taken as part of it.
    const bool on_mark = at.column() + 1 == c->definition.mark_column;
    const int row = at.row() + 1;
    if (!on_mark) {
      last_mark_row_ = 0;
      if (mouse.type() == QEvent::MouseButtonDblClick) owner_.ToggleMark(*c, row);
      return false;
    }
    if (mouse.type() == QEvent::MouseButtonPress) {
      const bool second = row == last_mark_row_ && last_mark_press_.isValid() &&
                          last_mark_press_.elapsed() < QApplication::doubleClickInterval();
      if (!second) {
        owner_.ToggleMark(*c, row);
        last_mark_row_ = row;
        last_mark_press_.start();
      } else {
        last_mark_row_ = 0;
      }
    }
    // Select the row without the view scrolling sideways to the narrow cell.
    c->list->setCurrentIndex(c->model->index(at.row(), 0));
    return true;
  }

  void FocusOut(QWidget* widget, const QFocusEvent& focus) {
    // Leaving the window for another, or for a popup, is no confirmation.
    if (focus.reason() == Qt::ActiveWindowFocusReason || focus.reason() == Qt::PopupFocusReason) return;
    Control* c = ControlOf(widget);
    if (c != nullptr && c->entry != nullptr && c->entry->isModified()) owner_.AcceptEntry(*c);
  }

  QtWindow& owner_;
  int last_mark_row_ = 0;  // the row of the last press on a mark column; 0 for none
  QElapsedTimer last_mark_press_;
};

QtWindow::QtWindow(QtToolkit& toolkit, const WindowDefinition& definition, const std::vector<Binding>& bindings)
    : toolkit_(toolkit), definition_(definition), bindings_(bindings) {
  Build();
}

QtWindow::~QtWindow() {
  toolkit_.WindowGone(this);
  if (watcher_ != nullptr) qApp->removeEventFilter(watcher_.get());
  delete top_;  // and every control with it
}

QtWindow::Control* QtWindow::Find(int number) {
  for (const auto& c : controls_)
    if (c->definition.number == number) return c.get();
  return nullptr;
}

QWidget* QtWindow::control_widget(int control) const {
  for (const auto& c : controls_)
    if (c->definition.number == control) return c->widget;
  return nullptr;
}

void QtWindow::Build() {
  BuildTopWidget();
  for (const ControlDefinition& d : definition_.controls) controls_.push_back(CreateControl(d));
  for (auto& c : controls_) {
    Dress(*c);
    if (c->binding != nullptr) bound_.push_back(c.get());
    Place(*c);
  }
  to_repaint_.reserve(bound_.size());
  LinkPromptsToTheirControls();
  OrderTabByNumber();
  watcher_ = std::make_unique<InputWatcher>(*this);
}

void QtWindow::BuildTopWidget() {
  top_ = new TopWidget(*this);
  top_->setObjectName(FromUtf8(definition_.title));
  top_->setWindowTitle(FromUtf8(definition_.title));
  top_->setFont(WindowFont(definition_));
  top_->setWindowModality(Qt::ApplicationModal);
  const DialogUnits units(top_->font());
  top_->setFixedSize(units.X(definition_.width), units.Y(definition_.height));
}

std::unique_ptr<QtWindow::Control> QtWindow::CreateControl(const ControlDefinition& d) {
  auto c = std::make_unique<Control>();
  c->definition = d;
  c->picture = Picture::Parse(d.picture);
  for (const Binding& b : bindings_)
    if (b.control == d.number && b.kind != Binding::Kind::kNone) c->binding = &b;
  switch (d.kind) {
    case ControlKind::kCheckBox:
      CreateCheckBox(*c);
      break;
    case ControlKind::kEntry:
      CreateEntry(*c);
      break;
    case ControlKind::kProgress:
      CreateProgressBar(*c);
      break;
    case ControlKind::kList:
      CreateList(*c);
      break;
    case ControlKind::kButton:
      CreateButton(*c);
      break;
    case ControlKind::kPrompt:
    case ControlKind::kText:
    case ControlKind::kString:
      CreateLabel(*c);
      break;
  }
  return c;
}

void QtWindow::CreateCheckBox(Control& c) {
  c.check = new QCheckBox(WithMnemonic(c.definition.text, c.definition.mnemonic), top_);
  c.widget = c.check;
  Control* raw = &c;
  QObject::connect(c.check, &QCheckBox::clicked, c.check, [this, raw](bool checked) {
    if (raw->binding != nullptr && raw->binding->kind == Binding::Kind::kByte) {
      *raw->binding->byte = checked ? 1 : 0;
      raw->shown_number = *raw->binding->byte;
      raw->shown = true;
    }
    Queue({EventKind::kAccepted, raw->definition.number});
  });
}

void QtWindow::CreateEntry(Control& c) {
  c.entry = new QLineEdit(top_);
  c.widget = c.entry;
  if (c.binding != nullptr && c.binding->kind == Binding::Kind::kString) {
    const std::size_t characters =
        c.picture.kind == Picture::Kind::kString && c.picture.width > 0 ? static_cast<std::size_t>(c.picture.width) : 0;
    c.entry->setValidator(new FitValidator(c.binding->capacity - 1, characters, c.entry));
  }
  // Return is taken by the input watcher, which confirms the entry.
  // What the user types stands in the entry until it is accepted or redisplayed.
  Control* raw = &c;
  QObject::connect(c.entry, &QLineEdit::textEdited, c.entry, [raw] { raw->shown = false; });
}

void QtWindow::CreateProgressBar(Control& c) {
  c.progress = new QProgressBar(top_);
  c.progress->setRange(c.definition.range_low, c.definition.range_high);
  c.progress->setValue(c.definition.range_low);
  c.progress->setTextVisible(false);
  c.progress->setAlignment(Qt::AlignCenter);
  c.widget = c.progress;
}

void QtWindow::CreateList(Control& c) {
  if (c.binding != nullptr && c.binding->kind == Binding::Kind::kList && c.binding->list != nullptr) {
    auto* view = new ListView(top_);
    c.list = view;
    c.model = new ListModel(*c.binding->list, ParseColumnFormat(c.definition.list_format), c.list);
    view->list_model = c.model;
    c.widget = c.list;
  } else {
    // A list with no rows to show stays an empty space.
    c.binding = nullptr;
    c.label = new QLabel(top_);
    c.widget = c.label;
  }
}

void QtWindow::CreateButton(Control& c) {
  auto* button = new QPushButton(WithMnemonic(c.definition.text, c.definition.mnemonic), top_);
  button->setAutoDefault(false);
  button->setDefault(false);
  c.widget = button;
  const int number = c.definition.number;
  QObject::connect(button, &QPushButton::clicked, button, [this, number] { Queue({EventKind::kAccepted, number}); });
}

// A prompt, a display text or a fixed string: a label of plain text.
void QtWindow::CreateLabel(Control& c) {
  const ControlDefinition& d = c.definition;
  c.label = new QLabel(d.kind == ControlKind::kPrompt ? WithMnemonic(d.text, d.mnemonic) : FromUtf8(d.text), top_);
  c.label->setTextFormat(Qt::PlainText);
  c.widget = c.label;
}

// What every kind of control takes from its definition: its name, tip and
// font; a list its view's settings and column widths besides.
void QtWindow::Dress(Control& c) {
  const ControlDefinition& d = c.definition;
  c.widget->setObjectName(FromUtf8(d.name));
  c.paint_target = c.widget;
  SetToolTip(*c.widget, d);
  if (d.font_weight > 0) {
    QFont font = c.widget->font();
    font.setWeight(static_cast<QFont::Weight>(d.font_weight));
    c.widget->setFont(font);
  }
  if (c.list != nullptr) {
    SetUpListView(*c.list, *c.model);
    SizeListColumns(*c.list, c.model->columns(), DialogUnits(top_->font()), d.at.width);
    c.paint_target = c.list->viewport();
  }
}

// A prompt names the control after it.
void QtWindow::LinkPromptsToTheirControls() {
  for (std::size_t i = 0; i + 1 < controls_.size(); ++i)
    if (controls_[i]->definition.kind == ControlKind::kPrompt) controls_[i]->label->setBuddy(controls_[i + 1]->widget);
}

// Tab walks the controls in the order of their numbers.
void QtWindow::OrderTabByNumber() {
  QWidget* previous = nullptr;
  for (const auto& c : controls_) {
    if (c->widget->focusPolicy() == Qt::NoFocus) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, c->widget);
    previous = c->widget;
  }
}

void QtWindow::Place(Control& c) {
  const DialogUnits units(c.widget->font());
  const DialogUnits window_units(top_->font());
  const Geometry& at = c.definition.at;
  const int x = window_units.X(at.x), y = window_units.Y(at.y);
  const QSize hint = c.widget->sizeHint();
  int width = at.width != kAuto ? window_units.X(at.width) : hint.width();
  int height = at.height != kAuto ? window_units.Y(at.height) : hint.height();
  if (at.width == kAuto) {
    switch (c.definition.kind) {
      case ControlKind::kEntry:
      case ControlKind::kText: {
        // As wide as the picture's characters, up to the window's right margin.
        const int characters = c.picture.kind == Picture::Kind::kString && c.picture.width > 0 ? c.picture.width : 20;
        const int limit = window_units.X(definition_.width - kRightMargin) - x;
        width = std::max(1, std::min(window_units.X(characters * 4), limit));
        break;
      }
      case ControlKind::kButton:
        width = QFontMetrics(c.widget->font()).horizontalAdvance(FromUtf8(c.definition.text)) + units.X(kButtonPadding);
        break;
      default:
        break;
    }
  }
  c.widget->setGeometry(x, y, width, height);
}

bool QtWindow::RefreshText(Control& c, bool force) {
  const Binding& b = *c.binding;
  if (!force && c.shown && c.shown_bytes.size() == b.capacity &&
      std::memcmp(c.shown_bytes.data(), b.string, b.capacity) == 0)
    return false;
  c.shown_bytes.assign(b.string, b.capacity);
  const std::string_view value(b.string, strnlen(b.string, b.capacity));
  if (c.entry != nullptr) {
    c.entry->setText(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    c.entry->setModified(false);
  } else if (c.label != nullptr && c.definition.elide_middle) {
    // The end of a long text (a file's name after its directory) stays in sight.
    const QString whole = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).trimmed();
    c.label->setText(QFontMetrics(c.label->font()).elidedText(whole, Qt::ElideMiddle, c.label->width()));
    c.label->setToolTip(whole);
  } else if (c.label != nullptr) {
    c.label->setText(FromUtf8(c.picture.FormatText(value)));
  }
  return true;
}

bool QtWindow::Refresh(Control& c, bool force) {
  const Binding& b = *c.binding;
  switch (b.kind) {
    case Binding::Kind::kByte: {
      const std::int64_t value = *b.byte;
      if (!force && c.shown && value == c.shown_number) return false;
      if (c.check != nullptr) c.check->setChecked(value == 1);
      else if (c.label != nullptr) c.label->setText(FromUtf8(c.picture.FormatNumber(value)));
      c.shown_number = value;
      break;
    }
    case Binding::Kind::kInt32: {
      const std::int64_t value = *b.int32;
      const std::string_view label =
          b.label == nullptr ? std::string_view{} : std::string_view(b.label, strnlen(b.label, b.label_capacity));
      const bool same_label = label.size() == c.shown_bytes.size() && label == c.shown_bytes;
      if (!force && c.shown && value == c.shown_number && same_label) return false;
      if (c.progress != nullptr) {
        // QProgressBar repaints by itself on some values; the one repaint
        // comes from Display.
        c.progress->setUpdatesEnabled(false);
        c.progress->setValue(
            static_cast<int>(std::clamp<std::int64_t>(value, c.progress->minimum(), c.progress->maximum())));
        if (!same_label || force) {
          c.shown_bytes.assign(label);
          c.progress->setTextVisible(!label.empty());
          c.progress->setFormat(FromUtf8(c.shown_bytes) + QStringLiteral(" · %p %"));
        }
        c.progress->setUpdatesEnabled(true);
      } else if (c.label != nullptr) {
        c.label->setText(FromUtf8(c.picture.FormatNumber(value)));
      }
      c.shown_number = value;
      break;
    }
    case Binding::Kind::kString:
      if (!RefreshText(c, force)) return false;
      break;
    case Binding::Kind::kList:
      if (c.model == nullptr || !c.model->Refresh(force)) return false;
      break;
    case Binding::Kind::kNone:
      return false;
  }
  c.shown = true;
  return true;
}

void QtWindow::Display() {
  to_repaint_.clear();
  for (Control* c : bound_)
    if (Refresh(*c, false)) to_repaint_.push_back(c->paint_target);
  for (QWidget* w : to_repaint_) w->repaint();
  if (busy_ && since_paint_.hasExpired(kBusyPaintIntervalMs)) {
    // Paint what was uncovered (a message box gone, another window moved
    // away) while the program holds the thread; input waits, and is
    // dropped once the program is done.
    since_paint_.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void QtWindow::Display(int control) {
  Control* c = Find(control);
  if (c == nullptr || c->binding == nullptr) return;
  if (Refresh(*c, true)) c->paint_target->repaint();
}

void QtWindow::Open() {
  open_ = true;
  deactivated_ = false;
  qApp->installEventFilter(watcher_.get());
  toolkit_.WindowShown(this);
  top_->show();
  top_->activateWindow();
  // The focus is shown from the start, not only after the first Tab.
  top_->setAttribute(Qt::WA_KeyboardFocusChange);
  Queue({EventKind::kOpenWindow, 0});
  if (qEnvironmentVariable("AMPGEN_AUTOCLOSE") == QLatin1String("1"))
    QTimer::singleShot(0, top_, [this] { PostClose(); });
}

void QtWindow::Close() {
  if (!open_) return;
  open_ = false;
  busy_ = false;
  toolkit_.WindowGone(this);
  qApp->removeEventFilter(watcher_.get());
  if (help_ != nullptr) help_->close();
  top_->hide();
}

void QtWindow::Queue(Event event) {
  events_.push_back(event);
  if (waiting_ != nullptr) waiting_->exit(kWakeCode);
}

bool QtWindow::NextEvent(Event& event) {
  if (loop_ended_ || close_handed_over_) return false;
  while (events_.empty()) {
    QEventLoop loop;
    waiting_ = &loop;
    const int code = loop.exec();
    waiting_ = nullptr;
    // The application is quitting: nothing more will come.
    if (code != kWakeCode && events_.empty()) events_.push_back({EventKind::kCloseWindow, 0});
  }
  event = events_.front();
  events_.pop_front();
  if (event.kind == EventKind::kCloseWindow) close_handed_over_ = true;
  return true;
}

void QtWindow::BeginBusy() {
  busy_ = open_;
  since_paint_.start();
  // Over the window, the pointer says that it takes no input now.
  if (busy_) top_->setCursor(Qt::BusyCursor);
}

void QtWindow::EndBusy() {
  if (!busy_) return;
  // What the user did meanwhile goes now, unplayed.
  QCoreApplication::processEvents();
  busy_ = false;
  top_->unsetCursor();
}

void QtWindow::EndEventLoop() {
  loop_ended_ = true;
  events_.clear();
}

void QtWindow::Select(int control) {
  Control* c = Find(control);
  if (c != nullptr && c->widget->focusPolicy() != Qt::NoFocus) {
    c->widget->setFocus(Qt::OtherFocusReason);
    top_->setAttribute(Qt::WA_KeyboardFocusChange);
  }
}

void QtWindow::PostClose() { Queue({EventKind::kCloseWindow, 0}); }

void QtWindow::RegisterAlertKey(int key_code) { alert_keys_.insert(key_code); }

void QtWindow::Activated() {
  if (!deactivated_ || !open_) return;
  deactivated_ = false;
  Queue({EventKind::kGainFocus, 0});
}

void QtWindow::AcceptEntry(Control& c) {
  const int number = c.definition.number;
  if (c.binding == nullptr || c.binding->kind != Binding::Kind::kString) {
    c.entry->setModified(false);
    Queue({EventKind::kAccepted, number});
    return;
  }
  const QByteArray typed = c.entry->text().toUtf8();
  const std::string_view bytes(typed.constData(), static_cast<std::size_t>(typed.size()));
  const bool fits_variable = bytes.size() < c.binding->capacity && bytes.find('\0') == std::string_view::npos;
  const bool fits_picture = c.picture.kind != Picture::Kind::kString || c.picture.width == 0 ||
                            CharacterCount(bytes) <= static_cast<std::size_t>(c.picture.width);
  if (!fits_variable || !fits_picture) {
    Queue({EventKind::kRejected, number});
    return;
  }
  std::memset(c.binding->string, 0, c.binding->capacity);
  if (!bytes.empty()) std::memcpy(c.binding->string, bytes.data(), bytes.size());
  c.shown_bytes.assign(c.binding->string, c.binding->capacity);
  c.shown = true;
  c.entry->setModified(false);
  Queue({EventKind::kAccepted, number});
}

void QtWindow::ToggleMark(Control& c, int row) {
  ListSource& source = c.model->source();
  if (row < 1 || row > source.RowCount()) return;
  source.ToggleMark(row);
  if (c.model->Refresh(false)) c.paint_target->repaint();
}

void QtWindow::ShowHelp() {
  if (help_ != nullptr) {
    help_->raise();
    return;
  }
  const QString text = definition_.help_text.empty() ? QStringLiteral("No hay ayuda para esta ventana.")
                                                     : FromUtf8(definition_.help_text);
  // Titled after the window it helps with; the keyword names the topic.
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Ayuda: ") + FromUtf8(definition_.title), text,
                              QMessageBox::NoButton, top_);
  box->setObjectName(QStringLiteral("help"));
  box->setProperty("helpKeyword", FromUtf8(definition_.help_keyword));
  box->setFont(top_->font());
  box->setTextFormat(Qt::PlainText);
  box->addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  help_ = box;
  box->open();
}

}  // namespace toolkit::qt
