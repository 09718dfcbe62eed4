/*
 * Puts the kept copy of a data directory's comparison file back in its place and reports the rows
 * restored. The checks run from the outside in: first the place, then the copy, and only then the
 * swap, so the first two failures change nothing. Where a comparison file was there before, it
 * becomes the copy, so a second run undoes the first.
 */
#include "tools/ampgen/restore_command.h"

#include <ostream>

#include "consolidation/comparison_copy.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/temporary_files.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

constexpr const char* kPrefix = "ampgen restore: ";

}  // namespace

int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err) {
  std::string data = options.data;
  // The file name is appended directly below, so the directory must end in a slash.
  if (data.empty() || data.back() != '/') data += '/';
  if (const auto place = records::CheckPlace(data); !place.ok()) {
    err << kPrefix << options.data << ": "
        << (records::IsOnServer(data) ? Reason(place, options.verbose) : std::string(_("no such data directory")))
        << "\n";
    return kExitFailed;
  }
  const std::string comparison = data + "AMP.dat";
  const std::string copy = ComparisonCopyName(comparison);
  // A restore killed halfway, where names cannot be exchanged in one step,
  // left the copy under its swap name: putting it back finishes that one.
  const bool interrupted = !records::IsOnServer(copy) && records::NameTaken(records::SwapNameOf(copy));
  // After an interrupted restore the copy's own name may be free, so that alone must not end the
  // run.
  if (!interrupted && !records::NameTaken(copy)) {
    err << kPrefix << copy << ": "
        << platform::Filled(_("no copy to put back (a run that empties %1$s keeps one)"), {comparison}) << "\n";
    return kExitFailed;
  }
  Restored restored;
  if (const records::Status swapped = RestoreComparisonCopy(comparison, restored); !swapped.ok()) {
    err << kPrefix << comparison << ": "
        << platform::Filled(_("cannot be restored: %1$s"), {Reason(swapped, options.verbose)}) << "\n";
    return kExitFailed;
  }
  // The texts fill in the placeholders; the numbers themselves go to P_, which picks the singular
  // or plural form.
  const std::string rows = std::to_string(restored.rows), replaced = std::to_string(restored.replaced_rows);
  out << comparison << ": ";
  if (restored.replaced)
    out << platform::Filled(
        P_("%1$s row put back from %2$s; the comparison file it replaced (%3$s) is %2$s now "
           "(restore again to undo)",
           "%1$s rows put back from %2$s; the comparison file it replaced (%3$s) is %2$s now "
           "(restore again to undo)",
           restored.rows),
        {rows, copy, platform::Filled(P_("%1$s row", "%1$s rows", restored.replaced_rows), {replaced})});
  else
    out << platform::Filled(P_("%1$s row put back from %2$s; there was no comparison file before",
                               "%1$s rows put back from %2$s; there was no comparison file before", restored.rows),
                            {rows, copy});
  out << "\n";
  return kExitOk;
}

}  // namespace ampgen::cli
