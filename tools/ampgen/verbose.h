// How a command gives a failure's reason: in the module's words, and with
// what the database itself said of it only when --verbose asks for that.
#pragma once

#include <string>

#include "records/status.h"

namespace ampgen::cli {

void SetVerbose(bool verbose);
bool Verbose();

// The reason in the tool's language, followed under --verbose by the
// database's own words in brackets.
std::string Reason(const records::Status& status);
// The same for a reason and its detail kept apart.
std::string Reason(const std::string& reason, const std::string& detail);

}  // namespace ampgen::cli
