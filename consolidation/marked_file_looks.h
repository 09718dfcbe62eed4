// Before a run opens anything, the run lock, then a look into the
// comparison file and every marked file: which layout each has, or why it
// cannot be read. The looks
// run off the window's thread, each attempt waiting only briefly for a file
// that another program holds, and trying it again until the store's wait
// for a lock has passed for all of them together, or until the user stops
// waiting: so nothing holds the window up, and a file still held at the
// end fails with the store's own reason without the run waiting for it
// again.
#pragma once

#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"
#include "records/layouts/record_layout.h"
#include "records/status.h"

namespace ampgen {

struct FileLook {
  int row = 0;                                    // the file's row in the directory queue; 0 for the comparison file
  std::string name;                               // as the run opens it
  const records::RecordLayout* layout = nullptr;  // none when it cannot be read
  records::Status failure;                        // why, then
  bool held = false;                              // another program held it to the end of the wait
};

class RunLock;

// The lock of one run at a time, taken before the looks within the same
// wait: another clerk's run that holds it is waited for as a held file is.
struct RunLockTaken {
  RunLock* lock = nullptr;
  std::string comparison;  // the comparison file it is the lock of
  records::Status status;  // how taking it ended; the looks are left out when it failed
};

// "Esperando a que otro programa libere amn01002.dat…"
std::string WaitingFor(const std::string& name);
// "Esperando a que otro programa termine con AMP.dat…"
std::string WaitingForRun(const std::string& comparison);

// The looks, in the order of `looks`, whose names (and rows) the caller
// gives, after the run lock when `run_lock` is given; `limit_ms` is the wait
// for a lock of them all together.
void LookIntoFiles(toolkit::Toolkit& tk, std::vector<FileLook>& looks, int limit_ms, RunLockTaken* run_lock = nullptr);

}  // namespace ampgen
