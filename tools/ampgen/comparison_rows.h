// Every row of a comparison file, in its key order: what the report and the
// workbook read, once or more than once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "records/amp_record.h"

namespace ampgen::cli {

// Hands each row to `each`; the reason, without the file's name, when the
// file is not a comparison file or cannot be read to its end.
std::optional<std::string> ReadComparisonRows(const std::string& file,
                                              const std::function<void(const records::AMP&)>& each);

}  // namespace ampgen::cli
