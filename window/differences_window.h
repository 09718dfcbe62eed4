// The differences window "Diferencias de AMP.dat": what `ampgen report`
// tells of the comparison file, in tabs to look through (the summary per
// period and company, and the rows only in the previous format, only in the
// current one, and changed), with its export to a workbook. Its rows come
// from the comparison library, as the report's do.
#pragma once

#include <string>

#include "comparison/comparison_report.h"
#include "platform/toolkit/toolkit.h"

namespace ampgen {

toolkit::TableWindowDefinition DifferencesWindowDefinition();

// "comparacion-2024-03.xlsx": the workbook's name after the latest period
// of the file whose year and month are digits only; "comparacion.xlsx"
// when there is none.
std::string WorkbookNameFor(const comparison::ComparisonReport& report);

// The button of the window that writes the workbook.
inline constexpr int kExportButton = 0;

}  // namespace ampgen
