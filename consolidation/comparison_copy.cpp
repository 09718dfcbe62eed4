#include "consolidation/comparison_copy.h"

#include <sys/stat.h>

#include <filesystem>

#include "consolidation/run_lock.h"
#include "platform/text/phrase.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/file_writers.h"
#include "records/record_file.h"
#include "records/store_backend.h"
#include "records/store_errors.h"
#include "records/temporary_files.h"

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

namespace {

// The copy takes the comparison file's place, with what it holds: it must be
// no link, and be of someone who could have written the comparison file
// (with none there, who could have made one in its directory), or whoever
// may write the directory could put their own file there as the copy.
records::Status CheckCopyMayTakeItsPlace(const std::string& comparison, const std::string& copy) {
  if (records::IsOnServer(comparison)) return records::Status::Ok();
  std::string reference = comparison;
  platform::files::FileStatus st;
  auto& files = platform::files::Files();
  if (files.Status(reference, true, st) != 0) {
    reference = records::DirectoryOf(comparison);
    if (files.Status(reference, true, st) != 0) return records::Status::Ok();  // the copy's own open says why
  }
  return records::CheckWrittenByAWriterOf(copy, reference, st);
}

// A restore that a killed run left half done, on a file system that cannot
// exchange two names in one step, finished or undone (`finished` when the
// comparison file holds the copy's rows already), or why it cannot be.
records::Status FinishInterruptedRestore(const std::string& comparison, const std::string& copy, bool& finished) {
  finished = false;
  if (records::IsOnServer(comparison)) return records::Status::Ok();
  records::InterruptedSwap found = records::InterruptedSwap::kNone;
  if (const int error = records::FinishInterruptedSwap(comparison, copy, found); error != 0)
    return records::errors::ErrnoFailure(error);
  if (found == records::InterruptedSwap::kUnclear)
    return records::Status::Error(platform::Filled(
        ES_("%1$s quedó de una restauración interrumpida y no es ninguno de los dos archivos: revíselo y bórrelo"),
        {records::SwapNameOf(copy)}));
  finished = found == records::InterruptedSwap::kFinished;
  return records::Status::Ok();
}

}  // namespace

LeftByRun AsLeftNow(const std::string& comparison) {
  return {records::StateOf(comparison), records::StateOf(ComparisonCopyName(comparison))};
}

records::Status RestoreComparisonCopy(const std::string& comparison, Restored& restored, const LeftByRun* as_left) {
  restored = {};
  // Not waited for: a run that holds the file is merging into it now.
  RunLock one_run_at_a_time;
  if (records::Status locked = one_run_at_a_time.Acquire(comparison, 0); !locked.ok()) return locked;
  // Under the lock, so that no run changes either file between this look and the swap.
  if (as_left != nullptr && AsLeftNow(comparison) != *as_left)
    return records::Status::Error(platform::Filled(
        ES_("otra consolidación u otro programa lo cambió, o cambió su copia %1$s, después de esta consolidación; "
            "no se cambió nada"),
        {std::filesystem::path(ComparisonCopyName(comparison)).filename().string()}));
  const std::string copy = ComparisonCopyName(comparison);
  bool finished = false;
  if (records::Status left = FinishInterruptedRestore(comparison, copy, finished); !left.ok()) return left;
  if (finished) {
    // The restore that was killed is the one done: a second swap would undo it.
    restored.replaced = true;
    if (records::Status counted = CountComparisonRows(comparison, restored.rows); !counted.ok()) return counted;
    return CountComparisonRows(copy, restored.replaced_rows);
  }
  if (records::Status usable = CheckCopyMayTakeItsPlace(comparison, copy); !usable.ok()) return usable;
  if (records::Status counted = CountComparisonRows(copy, restored.rows); !counted.ok()) return counted;
  restored.replaced = records::NameTaken(comparison);
  if (restored.replaced) {
    if (records::Status counted = CountComparisonRows(comparison, restored.replaced_rows); !counted.ok())
      return counted;
  }
  records::FileNameVariable variable{};
  variable.Assign(comparison);
  records::RecordFile<records::AMP> file(variable);
  return file.store().Exchange(copy);
}

}  // namespace ampgen
