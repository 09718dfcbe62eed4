#include "consolidation/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace ampgen {

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

records::Status RunLock::Acquire(const std::string& comparison, int milliseconds) {
  const auto slash = comparison.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : comparison.substr(0, slash);
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return records::Status::Ok();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool held_by_another = errno == EWOULDBLOCK;
    if (held_by_another && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ::close(fd_);
    fd_ = -1;
    // A file system without such locks: the run goes on as it would without.
    if (!held_by_another) return records::Status::Ok();
    return records::Status::Error("está bloqueado por otro proceso (otra consolidación lo está usando)");
  }
  return records::Status::Ok();
}

}  // namespace ampgen
