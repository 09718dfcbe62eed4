// One batch run at a time merges into a comparison file. A run holds an
// advisory lock on the comparison file's directory from before it opens the
// file until after it closes it, so that no run empties, creates or writes
// the file while another has it open. Another run waits for the lock as for
// any lock of a record file, and is refused once that wait is over. The
// lock goes with the process that holds it, also when it is killed.
#pragma once

#include <string>

#include "records/status.h"

namespace ampgen {

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Waits up to `milliseconds` for the lock on the directory of the file
  // `comparison` names. A directory that cannot be opened is not locked:
  // opening the file then says what is wrong with it.
  records::Status Acquire(const std::string& comparison, int milliseconds);

 private:
  int fd_ = -1;
};

}  // namespace ampgen
