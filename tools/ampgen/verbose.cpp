/*
 * Builds the words a command gives for a failure: the reason is translated, while the detail is
 * appended as it came, if the process-wide flag is on and there is one.
 */
#include "tools/ampgen/verbose.h"

#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {
namespace {

bool g_verbose = false;  // set once, from the command line

}  // namespace

void SetVerbose(bool verbose) { g_verbose = verbose; }
bool Verbose() { return g_verbose; }

std::string Reason(const records::Status& status) { return Reason(status.reason(), status.detail()); }

std::string Reason(const std::string& reason, const std::string& detail) {
  const std::string said = Translated(reason);
  if (!g_verbose || detail.empty()) return said;
  return said + " (" + detail + ")";
}

}  // namespace ampgen::cli
