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

// Why SQLite must not open the file of that name: a journal, log or index
// beside it that is a link, or not a plain file, or whose owner could not
// have written the file itself. SQLite would roll such a journal back into
// the file, writing it for someone who may not. Ok when there is none.
//
// It looks at what is there now, to say so before anything is opened. What
// is put there afterwards is checked as SQLite opens it (companion_vfs.h).
Status CheckCompanions(const std::string& name);

// Removes the companions of the file of that name; the first that cannot be
// removed says why.
Status RemoveCompanions(const std::string& name);
// The same, where nothing is to be said of one that stays (a file given up).
void DropCompanions(const std::string& name);

}  // namespace records
