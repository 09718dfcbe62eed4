// What the tool's exit code tells a script.
#pragma once

namespace ampgen::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the data or a file failed
inline constexpr int kExitUsage = 2;   // the command line was wrong

}  // namespace ampgen::cli
