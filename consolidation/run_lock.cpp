#include "consolidation/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "consolidation/lock_holder.h"
#include "platform/text/phrase.h"
#include "records/backend_for_name.h"
#include "records/file_permissions.h"
#include "records/store_errors.h"
#include "records/temporary_files.h"

namespace ampgen {
namespace {

// What OpenLockFile gives besides an errno.
constexpr int kGoneMeanwhile = -1;  // removed by a run that ended between looking and opening
constexpr int kNotPlainFile = -2;

// Less the umask; group-writable in a shared directory.
constexpr mode_t kRunLockMode = 0660;

}  // namespace

RunLock::~RunLock() {
  if (fd_ < 0) return;
  // Removed while it is still held: a run waiting for it then finds it gone
  // from its name, and locks the file made next instead. Another user's is
  // theirs to keep.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() && StillNamed()) ::unlink(path_.c_str());
  Close();  // closing releases the lock
}

void RunLock::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string RunLock::Refusal(const std::string& why) const {
  return platform::Filled(ES_("%1$s, el bloqueo de una consolidación a la vez, %2$s"), {path_, why});
}

// Whether the lock file's name still names the file locked: another run may
// have removed it, at the end of its own, while this one waited.
bool RunLock::StillNamed() const {
  struct stat held {};
  return ::fstat(fd_, &held) == 0 && records::PlainFileAt(path_) == records::FileIdentity{held.st_dev, held.st_ino};
}

int RunLock::OpenLockFile() {
  // Made here when absent, for those who may write the directory's files
  // (its group's clerks, in a shared directory) and no one else: anyone who
  // could open it could lock it and hold every run back. So it is opened
  // for writing, which those others may not. An existing one is opened only
  // to be locked, never through a link, and never waited on should it be a
  // FIFO.
  const std::string directory = records::DirectoryOf(path_);
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    ::fchmod(fd_, records::NewFileMode(directory, kRunLockMode));
    return 0;
  }
  if (errno != EEXIST) return errno;
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return errno == ENOENT ? kGoneMeanwhile : errno;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return kNotPlainFile;
  }
  return 0;
}

std::string RunLock::OpenFailure(int error) const {
  if (error == ENOENT) return std::string(records::errors::kNoDirectory);
  if (error == ELOOP) return Refusal(ES_("es un enlace simbólico"));  // O_NOFOLLOW's answer
  if (error == kNotPlainFile) return Refusal(std::string(records::errors::kNotRegularFile));
  struct stat st {};
  if ((error == EACCES || error == EPERM) && ::lstat(path_.c_str(), &st) != 0)
    return Refusal(records::errors::CannotCreateInDirectory(error));
  return Refusal(platform::Filled(ES_("no se puede abrir: %1$s"), {records::errors::DescribeErrno(error)}));
}

records::Status RunLock::Acquire(const std::string& comparison, int milliseconds) {
  if (records::IsOnServer(comparison)) return records::Status::Ok();
  path_ = records::DirectoryOf(comparison) + "/" + std::string(kRunLockName);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const bool waited_enough = std::chrono::steady_clock::now() >= deadline;
    if (fd_ < 0) {
      const int error = OpenLockFile();
      if (error == kGoneMeanwhile && !waited_enough) continue;
      if (error != 0) return records::Status::Error(OpenFailure(error));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      if (StillNamed()) return records::Status::Ok();
      Close();
      if (waited_enough)
        return records::Status::Error(Refusal(ES_("fue reemplazado por otro programa una y otra vez")));
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      Close();
      return records::Status::Error(
          Refusal(platform::Filled(ES_("no se puede bloquear: %1$s"), {records::errors::DescribeErrno(error)})));
    }
    if (waited_enough) {
      const auto holder = DescribeFlockHolder(fd_);
      Close();
      return records::Status::Error(platform::Filled(
          ES_("está bloqueado por otro proceso: %1$s tiene %2$s, el bloqueo de una consolidación a la vez"),
          {holder ? *holder : ES_("otra consolidación"), path_}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ampgen
