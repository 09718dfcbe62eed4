/*
 * Prints a table page by page, each with the heading lines, the column titles, a ruled line, a
 * block of rows and a page count at the foot. PrintTable drives the loop: PagePainter works out
 * the layout once in its constructor, Page paints one page from it, and go_on is asked after each
 * page whether to continue. Cell texts are read from the table as their page is painted.
 */
#include "platform/toolkit/qt/table_printing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <vector>

#include "platform/toolkit/qt/from_utf8.h"
#include "platform/toolkit/qt/table_model.h"

namespace toolkit::qt {
namespace {

constexpr int kPointSize = 8;

// Where each column goes across the page: the widths of the definition,
// shared out over the page's width.
std::vector<QRect> ColumnPlaces(const std::vector<TableColumn>& columns, int left, int width, int height) {
  int total = 0;
  // A column counts as at least 4 wide, so a very narrow or zero width still gets space. Widths
  // 10, 30 and 2 on a page 880 wide are shared out as 10, 30 and 4 of 44, giving 200, 600 and 80.
  for (const auto& c : columns) total += std::max(c.width, 4);
  std::vector<QRect> places;
  int x = left;
  for (const auto& c : columns) {
    const int w = width * std::max(c.width, 4) / std::max(total, 1);
    places.emplace_back(x, 0, w, height);
    x += w;
  }
  return places;
}

// Formats numbers as TableModel does for display, so paper and screen show the same text.
QString CellText(TableSource& table, const TableColumn& column, int row, int c) {
  const ListSource::Cell cell = table.CellAt(row, c);
  if (!column.number) return FromUtf8(cell.text);
  return column.decimals > 0 ? DecimalNumber(cell.number, column.decimals) : GroupedNumber(cell.number);
}

class PagePainter {
 public:
  PagePainter(QPrinter& printer, TableSource& table, const QStringList& heading)
      : printer_(printer),
        table_(table),
        heading_(heading),
        columns_(table.Columns()),
        rows_(table.RowCount()),
        painter_(&printer) {
    QFont font(QStringLiteral("Liberation Sans"), kPointSize);
    painter_.setFont(font);
    // Measured against the printer, since its resolution decides how many pixels 8 points take.
    const QFontMetrics metrics(font, &printer);
    line_ = metrics.height() * 13 / 10;
    page_ = printer.pageLayout().paintRectPixels(printer.resolution());
    // The painter's origin is the corner of the printable area, so only the size of the rectangle
    // is kept.
    page_.moveTo(0, 0);
    places_ = ColumnPlaces(columns_, 0, page_.width(), line_);
    // Two lines beyond the heading: the column titles take the one just above top_, where the rule
    // is drawn.
    top_ = line_ * (static_cast<int>(heading.size()) + 2);
    per_page_ = std::max(1, (page_.height() - top_ - 2 * line_) / line_);
    // Rounds up: 109 rows at 54 a page make 3 pages. An empty table still gets one page, with its
    // titles and foot.
    pages_ = std::max(1, (rows_ + per_page_ - 1) / per_page_);
  }
  bool active() const { return painter_.isActive(); }
  int pages() const { return pages_; }
  int per_page() const { return per_page_; }
  int rows() const { return rows_; }

  void Page(int number) {
    // The painter already stands on the first page when it begins, so a new one is started only
    // from the second on.
    if (number > 0) printer_.newPage();
    for (int i = 0; i < heading_.size(); ++i) painter_.drawText(0, line_ * (i + 1), heading_[i]);
    QFont bold = painter_.font();
    bold.setBold(true);
    painter_.save();
    painter_.setFont(bold);
    const auto& columns = columns_;
    for (std::size_t c = 0; c < columns.size(); ++c) Cell(top_ - line_, c, FromUtf8(columns[c].title));
    painter_.restore();
    painter_.drawLine(0, top_, page_.width(), top_);
    const int first = number * per_page_, last = std::min(rows_, first + per_page_);
    for (int row = first; row < last; ++row) {
      // Saving and restoring around each row keeps the bold of an emphasized row from reaching the
      // next row or the foot.
      painter_.save();
      if (table_.Emphasized(row)) painter_.setFont(bold);
      for (std::size_t c = 0; c < columns.size(); ++c)
        Cell(top_ + line_ * (row - first), c, CellText(table_, columns[c], row, static_cast<int>(c)));
      painter_.restore();
    }
    const QString foot = QStringLiteral("Página %1 de %2").arg(number + 1).arg(pages_);
    painter_.drawText(QRect(0, page_.height() - line_, page_.width(), line_), Qt::AlignRight | Qt::AlignVCenter, foot);
  }

 private:
  void Cell(int y, std::size_t c, const QString& text) {
    const QRect at = places_[c].translated(0, y).adjusted(2, 0, -2, 0);
    const bool number = columns_[c].number;
    // The text is shortened with the metrics of the font now set, so bold text is measured as
    // bold. A text too wide loses its middle and keeps both ends.
    painter_.drawText(at, (number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                      painter_.fontMetrics().elidedText(text, Qt::ElideMiddle, at.width()));
  }

  QPrinter& printer_;
  TableSource& table_;
  QStringList heading_;
  // The columns and the count of rows as printing began: every page is
  // painted to them, whatever the table is told meanwhile.
  const std::vector<TableColumn> columns_;
  const int rows_;
  QPainter painter_;
  QRect page_;
  std::vector<QRect> places_;
  int line_ = 0, top_ = 0, per_page_ = 1, pages_ = 1;
};

}  // namespace

bool PrintTable(QPrinter& printer, TableSource& table, const QStringList& heading,
                const std::function<bool(int done, int all)>& go_on) {
  PagePainter pages(printer, table, heading);
  if (!pages.active()) return false;
  for (int p = 0; p < pages.pages(); ++p) {
    pages.Page(p);
    // The count done is capped at the total, as the last page may be part full: 109 rows at 54 a
    // page report 54, 108, 109. An empty table reports 0 of 0 once. A refusal aborts the print
    // job, even after the last page.
    if (!go_on(std::min(pages.rows(), (p + 1) * pages.per_page()), pages.rows())) {
      printer.abort();
      return false;
    }
  }
  return true;
}

}  // namespace toolkit::qt
