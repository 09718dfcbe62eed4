// A writer that dies inside a transaction, for tests of what readers and
// writers find afterwards.
#pragma once

#include <string>

namespace testsupport {

// A child process deletes every row of `table` in one transaction and dies
// before it commits, after part of the change has reached the file, as a
// process killed mid-run does. What it leaves is a hot journal beside the
// file. Returns whether it left one.
bool DieInsideATransaction(const std::string& file, const std::string& table);

// A child process runs `sql` on the file and dies before it closes it:
// what the statements left in its journal or its log stays beside it.
void DieAfterRunning(const std::string& file, const std::string& sql);

}  // namespace testsupport
