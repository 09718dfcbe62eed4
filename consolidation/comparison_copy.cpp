/*
 * Counts the rows of a comparison file or its copy and exchanges the two, taking the run lock and
 * both counts before anything changes.
 */
#include "consolidation/comparison_copy.h"

#include "consolidation/run_lock.h"
#include "records/data_place.h"
#include "records/record_file.h"
#include "records/store_backend.h"

namespace ampgen {

std::string ComparisonCopyName(std::string_view comparison) {
  return std::string(comparison) + std::string(kComparisonCopySuffix);
}

records::Status CountComparisonRows(const std::string& name, std::int32_t& rows) {
  records::FileNameVariable variable{};
  variable.Assign(name);
  records::RecordFile<records::AMP> file(variable);
  records::Status status = file.Open(records::Access::kReadOnly);
  // After a failed open, rows keeps the caller's value, so it means something only with an ok
  // status.
  if (status.ok()) status = file.Records(rows);
  return status;
}

records::Status RestoreComparisonCopy(const std::string& comparison, Restored& restored) {
  restored = {};
  // Not waited for: a run that holds the file is merging into it now.
  RunLock one_run_at_a_time;
  if (records::Status locked = one_run_at_a_time.Acquire(comparison, 0); !locked.ok()) return locked;
  const std::string copy = ComparisonCopyName(comparison);
  // A missing copy ends the restore here, with both names untouched.
  if (records::Status counted = CountComparisonRows(copy, restored.rows); !counted.ok()) return counted;
  restored.replaced = records::NameTaken(comparison);
  if (restored.replaced) {
    if (records::Status counted = CountComparisonRows(comparison, restored.replaced_rows); !counted.ok()) return counted;
  }
  records::FileNameVariable variable{};
  variable.Assign(comparison);
  records::RecordFile<records::AMP> file(variable);
  // The counts precede the swap: a copy of 2 rows and a file of 1 give rows 2, replaced_rows 1,
  // even if this exchange then fails.
  return file.store().Exchange(copy);
}

}  // namespace ampgen
