/*
 * Words a failure's reason in the tool's language. The status form delegates to the string form,
 * so both add the detail, untranslated, alike.
 */
#include "tools/ampgen/verbose.h"

#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {

std::string Reason(const records::Status& status, bool verbose) {
  return Reason(status.reason(), status.detail(), verbose);
}

std::string Reason(const std::string& reason, const std::string& detail, bool verbose) {
  const std::string said = Translated(reason);
  if (!verbose || detail.empty()) return said;
  return said + " (" + detail + ")";
}

}  // namespace ampgen::cli
