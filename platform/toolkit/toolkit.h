// The window toolkit that the module's procedure drives: windows built from a
// definition whose controls are bound to the program's variables, an event
// loop that hands over one event at a time, redisplay of controls from their
// variables, and the message and stop facilities.
//
// The toolkit knows nothing of what the variables mean. Texts given to it are
// UTF-8; string variables are shown as UTF-8 too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolkit {

enum class EventKind {
  kOpenWindow,   // the window has been opened
  kGainFocus,    // the window has become the active window again
  kAccepted,     // a control's input was confirmed, or a button pressed
  kRejected,     // the toolkit refused what was typed into a control
  kCloseWindow,  // a close request: posted, or from the window's own close control
  kAlertKey,     // a registered alert key was pressed
};

struct Event {
  EventKind kind;
  int control = 0;  // the control's number; 0 for an event of the whole window
};

// Dialog units: a quarter of the font's average character width across, an
// eighth of its height down.
inline constexpr int kAuto = -1;
struct Geometry {
  int x = 0, y = 0, width = kAuto, height = kAuto;
};

enum class ControlKind {
  kCheckBox,  // bound to a byte: 1 checked, 0 clear
  kPrompt,    // a fixed label for the control after it
  kEntry,     // a text entry bound to a string variable
  kProgress,  // bound to a 32-bit integer
  kText,      // a display-only string variable
  kString,    // fixed text
  kList,      // the rows of a list source
  kButton,
};

struct ControlDefinition {
  int number = 0;    // controls are numbered 1, 2, ... in the order of the definition
  std::string name;  // "?LOC:PATH"
  ControlKind kind = ControlKind::kString;
  std::string text;  // label, caption or fixed text
  Geometry at;
  std::string hint;           // shown as the control's tooltip
  std::string explanation;    // shown in the tooltip under the hint: what the label does not say
  std::string picture;        // entries and texts: "@s60", at most 60 characters shown or typed
  std::string list_format;    // lists: the column format, as "57L|M~Nombre~@s13@..."
  int mark_column = 0;        // lists: the column (from 1) that shows each row's mark; 0 for none
  int font_weight = 0;        // 0: the window's
  bool cancel = false;        // buttons: the one that Escape presses
  bool elide_middle = false;  // display texts: cut in the middle to fit, the whole text in the tooltip
  // Buttons, check boxes and prompts: the letter of the text that, with Alt,
  // presses the control or gives the focus to the one after the prompt; shown
  // underlined. 0 for none.
  char mnemonic = 0;
  int range_low = 0, range_high = 100;  // progress bars
};

struct WindowDefinition {
  std::string title;
  int width = 0, height = 0;  // dialog units
  std::string font_face;
  int font_size = 8;  // points
  int font_weight = 400;
  std::string help_keyword;
  std::string help_text;  // what the help key (F1) shows under the keyword
  std::vector<ControlDefinition> controls;
};

// What a list control shows: rows of cells, one per column of its format.
// Numbers are formatted by the column's picture (dates and times as the
// toolkit's standard date and time serials).
class ListSource {
 public:
  struct Cell {
    std::string text;  // for text pictures
    std::int64_t number = 0;
  };
  virtual ~ListSource() = default;
  virtual int RowCount() const = 0;
  virtual Cell CellAt(int row, int column) const = 0;  // row from 1, column from 1
  // The user's gesture for marking a single row (Space, a double click, a
  // click on the mark column).
  virtual void ToggleMark(int row) = 0;
  // Changes whenever any row does, so that redisplay can skip an unchanged list.
  virtual std::uint64_t Version() const = 0;
  // Whether the row is marked; a marked row is shown highlighted.
  virtual bool Marked(int /*row*/) const { return false; }
  // What an empty list says instead of showing nothing.
  virtual std::string EmptyText() const { return {}; }
  // Whether the user may mark the row; one that may not is shown greyed.
  virtual bool Markable(int /*row*/) const { return true; }
  // What the row's tooltip says of it, beyond its cells; empty for nothing.
  virtual std::string RowTip(int /*row*/) const { return {}; }
};

// A read-only table that a table window shows a page at a time: it is asked
// only for the rows in sight, so it may hold far more than memory would.
// Putting the rows in another order or searching them may take a while:
// the table is asked, goes on with the work where it likes, and says at a
// Poll that it is done.
struct TableColumn {
  std::string title;
  bool number = false;        // a whole number: right-aligned, in thousands
  bool negative_red = false;  // a number below 0 shows in red
  int width = 10;             // characters
  int decimals = 0;           // numbers: how many of its last digits are decimals
};

// A filter of a table window, shown above its tabs: a list of values, the
// first of which keeps everything, or an amount typed.
struct TableFilter {
  enum class Kind { kChoice, kAmount };
  Kind kind = Kind::kChoice;
  std::string label;     // with its mnemonic: "&Periodo:"
  std::string hint;      // its tooltip
  std::string all_text;  // choices: the entry that keeps everything ("Todos")
};

class TableSource {
 public:
  virtual ~TableSource() = default;
  virtual std::string Title() const = 0;  // the tab's: "Cambios (57)"
  virtual const std::vector<TableColumn>& Columns() const = 0;
  virtual int RowCount() const = 0;  // as of the last Poll
  // Row and column from 0; a number column's cell gives its number.
  virtual ListSource::Cell CellAt(int row, int column) = 0;
  // The rows in the order of a column (-1: the table's own), and only those
  // that the search text finds (empty: all of them).
  virtual void Order(int column, bool descending) = 0;
  virtual bool Searchable() const { return true; }
  virtual void Search(std::string_view text) = 0;
  // The filters of the window (TableWindowDefinition::filters), by index:
  // the values a choice offers beyond its first, once they are known
  // (empty until then, or when this table has none to offer); and what
  // each filter is set to (empty: everything).
  virtual std::vector<std::string> FilterValues(int /*filter*/) const { return {}; }
  virtual void Filter(const std::vector<std::string>& /*values*/) {}
  // Whether a row is set apart (a total line): shown in bold.
  virtual bool Emphasized(int /*row*/) const { return false; }
  // What keeps the rows it shows, in words (the filters and the search it
  // follows, not those it ignores), for a printed heading; empty for all.
  virtual std::string Kept() const { return {}; }
  // Takes up the work done meanwhile: true when the rows have changed.
  virtual bool Poll() = 0;
  // What is under way, with its percentage; empty when nothing is.
  virtual std::string Busy(int& percent) const = 0;
};

struct TableWindowDefinition {
  std::string title;
  std::string help_text;           // what F1 shows
  std::string search_label;        // before the search field, with its mnemonic
  std::string search_hint;         // the field's tooltip
  std::string search_placeholder;  // what the empty field shows; the hint when empty
  std::string close_text;          // the button that closes the window (Escape)
  // Further buttons, by index: pressing one calls the window's action.
  std::vector<std::string> buttons;
  std::vector<std::string> button_hints;
  // A button that prints the tab in sight, as it is shown, through the
  // system's print dialog; none when its text is empty.
  std::string print_text;
  std::string print_hint;
  int width = 0, height = 0;  // characters and lines of the window's font, at the start
  std::vector<TableFilter> filters;
  // The name under which the window remembers, from one opening to the
  // next, its size and place, its tab, each tab's order and its filters;
  // empty for nothing remembered.
  std::string remembered_as;
};

// A variable that a control shows and, for input controls, sets.
struct Binding {
  enum class Kind { kNone, kByte, kString, kInt32, kList };
  int control = 0;
  Kind kind = Kind::kNone;
  std::uint8_t* byte = nullptr;
  char* string = nullptr;
  std::size_t capacity = 0;  // of a string, counting its terminator
  std::int32_t* int32 = nullptr;
  ListSource* list = nullptr;
  // A progress bar's label, shown in the bar with the percentage while it
  // is not empty.
  const char* label = nullptr;
  std::size_t label_capacity = 0;

  static Binding Byte(int control, std::uint8_t& v) { return {control, Kind::kByte, &v}; }
  template <std::size_t N>
  static Binding String(int control, char (&v)[N]) {
    return {control, Kind::kString, nullptr, v, N};
  }
  static Binding Int32(int control, std::int32_t& v) { return {control, Kind::kInt32, nullptr, nullptr, 0, &v}; }
  static Binding List(int control, ListSource& source) {
    return {control, Kind::kList, nullptr, nullptr, 0, nullptr, &source};
  }
  template <std::size_t N>
  static Binding Progress(int control, std::int32_t& v, const char (&label)[N]) {
    return {control, Kind::kInt32, nullptr, nullptr, 0, &v, nullptr, label, N};
  }
};

class Window {
 public:
  virtual ~Window() = default;  // disposes of the window

  virtual void Open() = 0;
  virtual void Close() = 0;

  // Waits for the next event and hands it over. After a close request has
  // been handed over the window closes, and the next call returns false: the
  // event loop is over.
  virtual bool NextEvent(Event& event) = 0;
  virtual void EndEventLoop() = 0;

  // Updates every control, or one, from its bound variable and repaints what
  // changed at once, without dispatching any event.
  virtual void Display() = 0;
  virtual void Display(int control) = 0;

  virtual void Select(int control) = 0;  // moves the focus
  virtual void PostClose() = 0;
  // The key (virtual key code plus modifier value) is reported as an alert-key event.
  virtual void RegisterAlertKey(int key_code) = 0;
  // Whether the toolkit is accepting the input of every control in turn.
  virtual bool InAcceptAllPass() const = 0;

  // Between these two the program is busy (a long run, with only Display
  // in between): no input reaches the window, and what the user did
  // meanwhile is dropped at the end, not played afterwards. The window is
  // still repainted where it was uncovered.
  virtual void BeginBusy() {}
  virtual void EndBusy() {}
};

enum class Icon { kNone, kExclamation, kAsterisk, kQuestion, kHand };

// Answer codes, which are also the buttons of a button set.
inline constexpr int kButtonAffirmative = 1;
inline constexpr int kButtonNegative = 4;
inline constexpr int kButtonSetYesNo = kButtonAffirmative | kButtonNegative;  // 5
// A third answer that does neither: nothing is done (Escape gives it).
inline constexpr int kButtonCancel = 8;
// A fourth answer, another way to go on: its button comes right after the
// affirmative one.
inline constexpr int kButtonAlternative = 16;
inline constexpr int kButtonSetDefault = 0;  // the facility's plain acknowledgement

// What a message may carry besides its text, caption, icon and buttons.
// Its members all have initializers, so that options may name only the first.
struct MessageOptions {
  // A second, smaller text under the message: what is at stake.
  std::string informative;
  // The answer that Return gives; 0 for the facility's own choice (the
  // first button of the set).
  int default_answer = 0;
  // Buttons labelled otherwise than the set's own words: answer code and label.
  std::vector<std::pair<int, std::string>> labels{};
  // What only someone who looks closer needs (a database's own words):
  // shown on request, such as in a tooltip, never in the text.
  std::string details{};
  // Further things the message offers besides its answers, each a button
  // after them with its answer code, label and tooltip.
  struct Offer {
    int answer = 0;
    std::string label;
    std::string hint;
  };
  std::vector<Offer> offers{};
};
// The answer of a message's further button (Toolkit::MessageOffering).
inline constexpr int kButtonFurther = 64;
// The answer of a second offer: undoing what was just done.
inline constexpr int kButtonUndo = 128;

// What work that RunWaiting runs tells of itself, and learns of the user.
class WaitReport {
 public:
  virtual ~WaitReport() = default;
  // The work now waits for what `text` says; an empty text: it no longer waits.
  virtual void Waiting(std::string text) = 0;
  // Whether the user has asked the work to stop waiting.
  virtual bool StopAsked() const = 0;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  virtual std::unique_ptr<Window> CreateWindow(const WindowDefinition& definition,
                                               const std::vector<Binding>& bindings) = 0;

  virtual void Beep(int frequency, int duration) = 0;
  virtual int LastKeyCode() const = 0;
  virtual void SetLastKeyCode(int code) = 0;

  // Shows the text, waits for the user and returns the code of the answer.
  // An empty caption shows as the title of the window the message is for.
  virtual int Message(std::string_view text, std::string_view caption, Icon icon, int buttons,
                      const MessageOptions& options = {}) = 0;
  // Reports an error text; the program goes on afterwards.
  virtual void Stop(std::string_view error_text) = 0;
  virtual void RunTimeError(int number) = 0;

  // A message to acknowledge that offers one thing more: a button with the
  // text `further` and the tooltip `hint`, beside "Aceptar", whose answer is
  // kButtonFurther. A toolkit without such buttons shows the plain message.
  virtual int MessageOffering(std::string_view text, std::string_view caption, Icon icon, std::string_view /*further*/,
                              std::string_view /*hint*/, const MessageOptions& options = {}) {
    return Message(text, caption, icon, kButtonSetDefault, options);
  }

  // A window of tables, one tab each, with a search field and the buttons of
  // the definition; `pressed` runs on the window's thread with a button's
  // index and the index of the tab in sight. Returns once the user has
  // closed it; false at once when this toolkit has no such window.
  virtual bool ShowTables(const TableWindowDefinition& /*definition*/, const std::vector<TableSource*>& /*tables*/,
                          const std::function<void(int button, int tab)>& /*pressed*/) {
    return false;
  }
  // Asks where to save a file, proposing `proposed`; empty when the user
  // gave no name. `filter` names the kind of file: "Libro de Excel (*.xlsx)".
  virtual std::string AskSaveFile(std::string_view /*caption*/, const std::string& /*proposed*/,
                                  std::string_view /*filter*/) {
    return {};
  }
  // Runs `work` on another thread while the user sees `text` and the
  // percentage `work` reports; returns when it is done. The window stays
  // painted meanwhile and takes no input.
  using ProgressReport = std::function<void(int percent)>;
  virtual void RunWithProgress(std::string_view /*text*/, const std::function<void(const ProgressReport&)>& work) {
    work([](int) {});
  }
  // Runs `work` on another thread and returns when it is done. The window
  // stays painted meanwhile; once the work has waited a second for what it
  // says, a box shows that, with a button labelled `stop` that asks it to
  // stop waiting. Without a thread to spare, `work` runs in the call.
  virtual void RunWaiting(std::string_view /*stop*/, const std::function<void(WaitReport&)>& work) {
    struct NeverStopped final : WaitReport {
      void Waiting(std::string) override {}
      bool StopAsked() const override { return false; }
    } report;
    work(report);
  }
  // Opens a document with the desktop's program for its kind; false when
  // there is none, or no desktop.
  virtual bool OpenDocument(const std::string& /*path*/) { return false; }
};

}  // namespace toolkit
