// A window of tables on Qt 6 Widgets: one tab per TableSource, a search
// field over them, a line that tells what is under way with its progress,
// and a row of buttons. It knows nothing of what the tables hold.
//
// A click on a column's heading puts the rows in that column's order, a
// second click in the reverse order. What is typed into the search field
// goes to every table once the typing pauses. The tables are polled from a
// timer of the window's own, so that their work goes on elsewhere and the
// window never waits for it. Ctrl+F goes to the search field; Escape
// clears a search first and closes the window once there is none, as the
// close button does; F1 shows the help. It opens within the screen's
// available area, each column as wide as its heading at least, and, when
// the definition names it, as it was left the last time (QSettings).
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "platform/toolkit/toolkit.h"

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace toolkit::qt {

class TableModel;

class TableWindow final : public QDialog {
 public:
  TableWindow(const TableWindowDefinition& definition, const std::vector<TableSource*>& tables,
              std::function<void(int, int)> pressed, QWidget* parent);

  QLineEdit* search() const { return search_; }
  QTabWidget* tabs() const { return tabs_; }
  QTableView* table(int index) const { return views_[static_cast<std::size_t>(index)]; }
  QPushButton* button(int index) const { return buttons_[static_cast<std::size_t>(index)]; }
  // A filter's control: a QComboBox for a choice, a QLineEdit for an amount.
  QWidget* filter(int index) const { return filters_[static_cast<std::size_t>(index)]; }
  QLabel* busy_text() const { return busy_text_; }

  void done(int result) override;
  // Asks for a printer and prints the tab in sight (the print button).
  void Print();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FitTheScreen();
  void Remember() const;
  void TakeUpWhatWasRemembered();
  QHBoxLayout* MakeSearchRow();
  QGridLayout* MakeFilterRows();
  void OfferFilterValues();
  void ApplyFilters();
  std::vector<std::string> FilterSettings() const;
  QTabWidget* MakeTabs();
  QHBoxLayout* MakeBusyRow();
  QHBoxLayout* MakeButtonRow();
  void SearchWhenTheTypingPauses();
  void AddShortcuts();
  QTableView* MakeView(TableSource& source, int index);
  void HeadingClicked(int index, int column);
  void PollTables();
  void ShowHelp();

  TableWindowDefinition definition_;
  std::vector<TableSource*> tables_;
  std::function<void(int, int)> pressed_;
  std::vector<TableModel*> models_;
  std::vector<QTableView*> views_;
  std::vector<QPushButton*> buttons_;
  std::vector<int> sorted_column_;  // per table; -1 for its own order
  std::vector<bool> descending_;
  QLineEdit* search_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QLabel* busy_text_ = nullptr;
  QProgressBar* busy_bar_ = nullptr;
  QTimer* typing_pause_ = nullptr;
  bool remembered_place_ = false;  // placed where it was left, not over its owner
  std::vector<QWidget*> filters_;
  std::vector<QString> remembered_filters_;  // what each choice was left at, until its values are there
  QTimer* amount_pause_ = nullptr;
};

}  // namespace toolkit::qt
