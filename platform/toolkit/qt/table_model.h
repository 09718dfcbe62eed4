// A table window's rows as Qt's views ask for them: the rows of a
// TableSource, numbers right-aligned with their thousands marked and, where
// the column asks, in red below 0. The model keeps no row; it asks the
// source for the cells in sight, and holds only the row count it last took.
#pragma once

#include <QAbstractTableModel>

#include "platform/toolkit/toolkit.h"

namespace toolkit::qt {

class TableModel final : public QAbstractTableModel {
 public:
  // What a cell gives for Qt::UserRole: its number, or its text.
  static constexpr int kValueRole = Qt::UserRole;

  TableModel(TableSource& source, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Takes up the source's rows anew (after a Poll that changed them).
  void Reset();
  TableSource& source() const { return source_; }

 private:
  TableSource& source_;
  int rows_ = 0;
};

// 1500000 as "1.500.000": thousands marked as the window's language marks them.
QString GroupedNumber(std::int64_t value);
// 16000 with 3 decimals as "16,000": the decimal comma of the window's language.
QString DecimalNumber(std::int64_t value, int decimals);

}  // namespace toolkit::qt
