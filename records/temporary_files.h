#pragma once

// A new record file is made under a temporary name in the directory it goes
// to, and linked or renamed to its own name only when it is whole: the name
// never names a file half made. A process killed meanwhile leaves only the
// temporary file, which later runs clear away.

#include <string>
#include <string_view>

namespace records {

// "DIRECTORY/.ampgen-new-PID-N": a name that fits whatever the target's
// length, and that tells which process made it.
inline constexpr std::string_view kTemporaryPrefix = ".ampgen-new-";
std::string TemporaryNameIn(const std::string& directory);

// The directory a file's name puts it in ("." for a bare name).
std::string DirectoryOf(const std::string& name);

// Removes the temporary files (and whatever SQLite put beside them) of runs
// whose process is gone, as a killed run leaves them. Earlier versions of
// import named them ".TARGET.new-PID-N": `older_prefix` names those.
void ClearDeadRunsLeftovers(const std::string& directory, std::string_view older_prefix = {});

// Makes a name just linked or renamed in `directory` last through a crash.
void SyncDirectory(const std::string& directory);

}  // namespace records
