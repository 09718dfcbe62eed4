/*
 * Answers Qt's views straight from the list source, cell by cell, and tells them when to ask
 * again. The views work with rows_, the count taken up by the last Refresh, while data() reads the
 * source as it is now, so the two can differ until the next Refresh. Rows and columns count from 0
 * in Qt and from 1 in the source. The source is held by reference and must outlive the model.
 */
#include "platform/toolkit/qt/list_model.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace toolkit::qt {

ListModel::ListModel(ListSource& source, std::vector<ListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), source_(source), columns_(std::move(columns)) {}

// A valid parent is a cell, and the cells of a table have no children.
int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
  const ListColumn& column = columns_[static_cast<std::size_t>(index.column())];
  // The source may have lost rows since they were last taken up.
  const bool there = index.row() < source_.RowCount();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {  // the tooltip: the whole text of a cell too narrow for it, and the row's own
      if (!there) return {};
      // Text columns take the cell's text as it is; with another picture the cell's number is
      // formatted.
      const ListSource::Cell cell = source_.CellAt(index.row() + 1, index.column() + 1);
      std::string text = column.picture.kind == Picture::Kind::kString || column.picture.kind == Picture::Kind::kNone
                             ? cell.text
                             : column.picture.FormatNumber(cell.number);
      // The row's own tip goes on a second line, and an empty one adds no line.
      if (role == Qt::ToolTipRole)
        if (const std::string tip = source_.RowTip(index.row() + 1); !tip.empty()) text += "\n" + tip;
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case Qt::BackgroundRole:
      if (there && source_.Marked(index.row() + 1)) return QBrush(QColor(255, 236, 153));
      return {};
    case Qt::ForegroundRole:  // a row that takes no mark is greyed
      if (there && !source_.Markable(index.row() + 1))
        return QBrush(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
      return {};
    case Qt::TextAlignmentRole:
      switch (column.justify) {
        case ListColumn::Justify::kLeft:
          return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case ListColumn::Justify::kRight:
          return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        case ListColumn::Justify::kCenter:
          return QVariant(Qt::AlignHCenter | Qt::AlignVCenter);
      }
      return {};
    default:
      return {};
  }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(columns_[static_cast<std::size_t>(section)].heading);
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

bool ListModel::Refresh(bool force) {
  const std::uint64_t version = source_.Version();
  // shown_ tells a list never taken up from one shown at version 0; without it a source starting
  // at 0 would stay empty.
  if (!force && shown_ && version == shown_version_) return false;
  const int rows = source_.RowCount();
  if (rows != rows_) {
    // A changed row count resets the model, and rows_ may change only between these two calls, so
    // that no view works with a count it was not told of. With an equal count the cells are only
    // announced as changed, which spares the views a reset; an empty list has no cells to
    // announce.
    beginResetModel();
    rows_ = rows;
    endResetModel();
  } else if (rows > 0) {
    emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1), {Qt::DisplayRole});
  }
  shown_version_ = version;
  shown_ = true;
  return true;
}

}  // namespace toolkit::qt
