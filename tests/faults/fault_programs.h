// What the fault suites share: the two builds of `ampgen` (the shipped one
// and the one with the fault VFS under it), the state of a record file as
// text, and the seeds and bounds of the suites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/fault_vfs.h"
#include "tests/support/run_command.h"

namespace faults {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The shipped `ampgen`, run in `directory` when one is given.
testsupport::CommandResult Ampgen(const std::vector<std::string>& args, const std::string& directory = "");

// `ampgen` over the fault VFS, with the fault when one is given; `counts`
// receives the calls it made.
testsupport::CommandResult AmpgenWithFault(const std::vector<std::string>& args, std::optional<Fault> fault,
                                           Counts& counts);

// `ampgen` over a file system altered as `alterations` says
// (altered_files.h: "dirsync-fails", "no-exchange", "die-after-rename=N"),
// run in `directory`.
testsupport::CommandResult AmpgenOnAlteredFiles(const std::vector<std::string>& args, const std::string& alterations,
                                                const std::string& directory);

// A record file's records as text, one line per record, in the order the
// module reads it; "absent" when there is no such file, and the reason when
// it cannot be read.
inline const std::string kAbsent = "absent";
std::string RecordFileState(const std::string& path);

// "ok", or what PRAGMA integrity_check found.
std::string IntegrityCheck(const std::string& path);

// The names in a directory.
std::set<std::string> DirectoryNames(const std::filesystem::path& directory);

// The seed of a suite's random choices: AMPGEN_TEST_SEED when set, to rerun a
// failure, else a fresh one.
std::uint64_t SuiteSeed();
// A count from the environment variable, else the default.
int CountFromEnvironment(const char* variable, int default_count);

// Seconds since the given moment, for the summary lines.
double SecondsSince(std::int64_t start_ns);
std::int64_t NowNs();

}  // namespace faults
