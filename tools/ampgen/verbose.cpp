#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

bool g_verbose = false;  // set once, from the command line

}  // namespace

void SetVerbose(bool verbose) { g_verbose = verbose; }
bool Verbose() { return g_verbose; }

std::string Reason(const records::Status& status) { return Reason(status.reason(), status.detail()); }

std::string Reason(const std::string& reason, const std::string& detail) {
  if (!g_verbose || detail.empty()) return reason;
  return reason + " (" + detail + ")";
}

}  // namespace ampgen::cli
