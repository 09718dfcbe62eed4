/*
 * Works out the limits of a CSV header and of a value line by taking the largest figures over the
 * layouts in kRecordFormats, so that a layout with more or wider fields raises them by itself.
 */
#include "tools/ampgen/csv_limits.h"

#include <algorithm>

#include "records/field_cells.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/record_formats.h"

namespace ampgen::cli {

CsvLimits HeaderLimits() {
  // Both bounds start at 0 because std::max could not bring down the SIZE_MAX defaults. The hole
  // in this text stays open until CsvReader fills it with the cell it refuses.
  CsvLimits limits{0, _("%1$s is longer than the name of any field"), 0, ""};
  for (const auto& format : kRecordFormats) {
    limits.cells = std::max(limits.cells, format.layout.fields.size());
    for (const auto& f : format.layout.fields) limits.cell_bytes = std::max(limits.cell_bytes, f.name.size());
    for (const auto& g : format.layout.groups) limits.cell_bytes = std::max(limits.cell_bytes, g.name.size());
  }
  // Made after the loop, when the count it names is final.
  limits.too_many =
      platform::Filled(_("more than %1$s columns; no record has that many fields"), {std::to_string(limits.cells)});
  return limits;
}

CsvLimits ValueLimits() {
  CsvLimits limits{0, _("%1$s is longer than any field takes"), 0, ""};
  for (const auto& format : kRecordFormats) {
    limits.cells = std::max(limits.cells, format.layout.fields.size());
    for (const auto& f : format.layout.fields) limits.cell_bytes = std::max(limits.cell_bytes, records::WidestCell(f));
  }
  limits.too_many =
      platform::Filled(_("more than %1$s values; no record has that many fields"), {std::to_string(limits.cells)});
  return limits;
}

}  // namespace ampgen::cli
