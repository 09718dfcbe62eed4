#include "tools/ampgen/restore_command.h"

#include <ostream>

#include "consolidation/comparison_copy.h"
#include "records/data_place.h"
#include "records/server_name.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

constexpr const char* kPrefix = "ampgen restore: ";

std::string Rows(long long n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

}  // namespace

int RunRestore(const RestoreOptions& options, std::ostream& out, std::ostream& err) {
  std::string data = options.data;
  if (data.empty() || data.back() != '/') data += '/';
  if (const auto place = records::CheckPlace(data); !place.ok()) {
    err << kPrefix << options.data << ": "
        << (records::IsServerName(data) ? Reason(place) : std::string("no such data directory")) << "\n";
    return kExitFailed;
  }
  const std::string comparison = data + "AMP.dat";
  const std::string copy = ComparisonCopyName(comparison);
  if (!records::NameTaken(copy)) {
    err << kPrefix << copy << ": no copy to put back (a run that empties " << comparison << " keeps one)\n";
    return kExitFailed;
  }
  Restored restored;
  if (const records::Status swapped = RestoreComparisonCopy(comparison, restored); !swapped.ok()) {
    err << kPrefix << comparison << ": cannot be restored: " << Reason(swapped) << "\n";
    return kExitFailed;
  }
  out << comparison << ": " << Rows(restored.rows) << " put back from " << copy << "; ";
  if (restored.replaced)
    out << "the comparison file it replaced (" << Rows(restored.replaced_rows) << ") is " << copy
        << " now (restore again to undo)\n";
  else
    out << "there was no comparison file before\n";
  return kExitOk;
}

}  // namespace ampgen::cli
