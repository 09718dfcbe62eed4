/*
 * Formats a TableSource's cells for Qt's views, role by role, at the moment a view asks. The row
 * count is a copy taken at construction and again in Reset, while cells, columns and emphasis are
 * read from the source on each call. GroupedNumber and DecimalNumber turn whole numbers into the
 * displayed text.
 */
#include "platform/toolkit/qt/table_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include "platform/text/text_width.h"
#include "platform/toolkit/qt/from_utf8.h"

namespace toolkit::qt {

QString GroupedNumber(std::int64_t value) { return FromUtf8(platform::GroupedDigits(value, '.')); }

QString DecimalNumber(std::int64_t value, int decimals) {
  // The value counts units of the last decimal, so with 3 decimals the scale is 1000 and 1234567
  // splits into 1234 and 567, shown as "1.234,567".
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const std::int64_t whole = value / scale, fraction = value % scale;
  // The fraction is padded with zeros to its full width, so 16005 gives "16,005" and not "16,5".
  // It has the value's sign, which is dropped here because the whole part shows it.
  QString text = GroupedNumber(whole) + QLatin1Char(',') +
                 QStringLiteral("%1").arg(fraction < 0 ? -fraction : fraction, decimals, 10, QLatin1Char('0'));
  // A whole part of 0 has no sign to show: -250 with 3 decimals would otherwise read "0,250".
  if (value < 0 && whole == 0) text.prepend(QLatin1Char('-'));
  return text;
}

TableModel::TableModel(TableSource& source, QObject* parent)
    : QAbstractTableModel(parent), source_(source), rows_(source.RowCount()) {}

// The rows are a flat list: a valid parent is a cell, and cells have no children.
int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(source_.Columns().size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  const TableColumn& column = source_.Columns()[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: {
      const ListSource::Cell cell = source_.CellAt(index.row(), index.column());
      if (!column.number) return FromUtf8(cell.text);
      return column.decimals > 0 ? DecimalNumber(cell.number, column.decimals) : GroupedNumber(cell.number);
    }
    case Qt::FontRole: {
      if (!source_.Emphasized(index.row())) return {};
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    case kValueRole: {
      const ListSource::Cell cell = source_.CellAt(index.row(), index.column());
      // The number goes out unformatted here, without the grouping or decimal comma that
      // DisplayRole adds.
      return column.number ? QVariant(static_cast<qlonglong>(cell.number)) : QVariant(FromUtf8(cell.text));
    }
    case Qt::TextAlignmentRole:
      return column.number ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      if (column.negative_red && source_.CellAt(index.row(), index.column()).number < 0)
        return QBrush(QColor(0xC0, 0x00, 0x00));
      return {};
    default:
      return {};
  }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const TableColumn& column = source_.Columns()[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return FromUtf8(column.title);
  if (role == Qt::TextAlignmentRole)
    return column.number ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void TableModel::Reset() {
  beginResetModel();
  // The new count is taken between the two reset calls, so that views drop their old indexes
  // before the size they rely on changes.
  rows_ = source_.RowCount();
  endResetModel();
}

}  // namespace toolkit::qt
