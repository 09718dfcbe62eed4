// The files SQLite may keep beside a database: its rollback journal, its
// write-ahead log and the log's index. Whatever takes a file's name away
// must take them too, or SQLite would take them for the journal or the log
// of the next file under that name.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "records/status.h"

namespace records {

inline constexpr std::array<std::string_view, 3> kCompanionSuffixes{"-wal", "-shm", "-journal"};

// Removes the companions of the file of that name; the first that cannot be
// removed says why.
Status RemoveCompanions(const std::string& name);
// The same, where nothing is to be said of one that stays (a file given up).
void DropCompanions(const std::string& name);

}  // namespace records
