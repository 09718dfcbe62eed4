// A list control's rows as Qt's views ask for them: the rows of a
// ListSource, each cell formatted by its column's picture. The model keeps
// no copy of the rows; it remembers only the row count and the source's
// version it last showed, so that an unchanged list costs one comparison.
// Marked rows are shown on a highlight (and in bold, by the view's delegate),
// rows that take no mark greyed; a row's tooltip adds what the source says of it.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "platform/toolkit/qt/column_format.h"
#include "platform/toolkit/toolkit.h"

namespace toolkit::qt {

class ListModel final : public QAbstractTableModel {
 public:
  ListModel(ListSource& source, std::vector<ListColumn> columns, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Takes up the source's rows when they changed since they were last shown
  // (or always, when forced); true when it did.
  bool Refresh(bool force);

  const std::vector<ListColumn>& columns() const { return columns_; }
  ListSource& source() { return source_; }
  const ListSource& source() const { return source_; }

 private:
  ListSource& source_;
  std::vector<ListColumn> columns_;
  int rows_ = 0;
  std::uint64_t shown_version_ = 0;
  bool shown_ = false;
};

}  // namespace toolkit::qt
