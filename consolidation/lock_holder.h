// Who holds a lock: for telling a user whom a run waits for.
#pragma once

#include <optional>
#include <string>

namespace ampgen {

// The process that holds a whole-file lock (flock) on the file the
// descriptor has open, as "el proceso 1234 (ampgen) del usuario ana", as far
// as the system tells it (/proc/locks); nothing when it cannot be known.
std::optional<std::string> DescribeFlockHolder(int fd);

}  // namespace ampgen
