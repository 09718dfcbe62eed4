// How a command gives a failure's reason: in the module's words, and with
// what the database itself said of it only when --verbose asks for that.
// Each command has the flag among its options and hands it on to where a
// reason is worded.
#pragma once

#include <string>

#include "records/status.h"

namespace ampgen::cli {

// The reason in the tool's language, followed when `verbose` by the
// database's own words in brackets.
std::string Reason(const records::Status& status, bool verbose);
// The same for a reason and its detail kept apart.
std::string Reason(const std::string& reason, const std::string& detail, bool verbose);

}  // namespace ampgen::cli
