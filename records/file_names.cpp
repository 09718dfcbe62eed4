/*
 * Both names start out zeroed, before any caller assigns them.
 */
#include "records/file_names.h"

namespace records {

FileNameVariable ComparisonFileName{};
FileNameVariable InputFileName{};

}  // namespace records
