// One batch run at a time merges into a comparison file. A run holds an
// advisory lock on the lock file ".ampgen-lock" in the comparison file's
// directory from before it opens the file until after it closes it, so that
// no run empties, creates or writes the file while another has it open.
// Another run waits for the lock as for any lock of a record file, and is
// refused once that wait is over, told which process holds it when that can
// be known. The lock goes with the process that holds it, also when it is
// killed.
//
// The lock file is only ever locked, never read or written: one that
// someone else put there can do no more than make a run wait for whoever
// holds it. A link, or anything but a plain file, is refused, and so is a
// run that can take no lock: it never goes on unlocked. On a server, the
// server's own locks keep one run at a time.
#pragma once

#include <string>
#include <string_view>

#include "records/status.h"

namespace ampgen {

inline constexpr std::string_view kRunLockName = ".ampgen-lock";

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();  // releases the lock, and removes a lock file of this user's
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Waits up to `milliseconds` for the lock of the directory of the file
  // `comparison` names; the reason when it cannot be had.
  records::Status Acquire(const std::string& comparison, int milliseconds);

 private:
  // 0, or the errno (or one of run_lock.cpp's own codes) of the failure.
  int OpenLockFile();
  int MakeLockFile(const std::string& directory) const;
  std::string OpenFailure(int error) const;
  bool StillNamed() const;
  void Close();
  std::string Refusal(const std::string& why) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace ampgen
