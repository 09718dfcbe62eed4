// A table of a table window on paper: every row, in its order, on pages
// across (landscape), the column headings repeated on every page under a
// heading that says what is printed, and the page number of how many at
// the foot of each.
#pragma once

#include <QStringList>
#include <functional>

#include "platform/toolkit/toolkit.h"

class QPrinter;

namespace toolkit::qt {

// Paints the table's rows onto the printer's pages under `heading`, its
// lines at the top of every page. `go_on` hears the rows done of all after
// every page and says whether to go on; false when it stopped the printing.
bool PrintTable(QPrinter& printer, TableSource& table, const QStringList& heading,
                const std::function<bool(int done, int all)>& go_on);

}  // namespace toolkit::qt
