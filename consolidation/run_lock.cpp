#include "consolidation/run_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "consolidation/lock_holder.h"
#include "platform/files/file_system.h"
#include "platform/text/phrase.h"
#include "records/backend_for_name.h"
#include "records/file_permissions.h"
#include "records/store_errors.h"
#include "records/temporary_files.h"

namespace ampgen {
namespace {

using platform::files::Files;
using platform::files::FileStatus;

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
  FileStatus st;
  if (Files().StatusOf(fd_, st) == 0 && st.owner == ::geteuid() && StillNamed()) Files().Unlink(path_);
  Close();  // closing releases the lock
}

void RunLock::Close() {
  if (fd_ >= 0) Files().Close(fd_);
  fd_ = -1;
}

std::string RunLock::Refusal(const std::string& why) const {
  return platform::Filled(ES_("%1$s, el bloqueo de una consolidación a la vez, %2$s"), {path_, why});
}

// Whether the lock file's name still names the file locked: another run may
// have removed it, at the end of its own, while this one waited.
bool RunLock::StillNamed() const {
  FileStatus held;
  return Files().StatusOf(fd_, held) == 0 &&
         records::PlainFileAt(path_) == records::FileIdentity{held.device, held.inode};
}

// Made whole under a temporary name, with its mode, and only then linked to
// its own: a clerk who opens the name never meets it private to its maker,
// nor does a run killed meanwhile leave it so. 0, EEXIST when the name is
// taken, or the errno of a failure.
int RunLock::MakeLockFile(const std::string& directory) const {
  records::TemporaryFile made;
  int error = made.Create(directory, 0600);
  if (error == 0) error = records::GiveNewFileMode(made.descriptor(), directory, kRunLockMode);
  if (error != 0) return error;
  const records::Placement placed = made.PutInPlace(path_, /*replace=*/false);
  switch (placed.outcome) {
    case records::Placement::Outcome::kDone:
      return 0;
    case records::Placement::Outcome::kFailed:
      return placed.error;
    default:
      return EEXIST;  // another run's, or one that took the name meanwhile
  }
}

int RunLock::OpenLockFile() {
  // Made here when absent, for those who may write the directory's files
  // (its group's clerks, in a shared directory) and no one else: anyone who
  // could open it could lock it and hold every run back. So it is opened
  // for writing, which those others may not. It is opened only to be
  // locked, never through a link, and never waited on should it be a FIFO.
  auto& files = Files();
  FileStatus st;
  // A directory this user cannot write may still hold one to open.
  if (const int made = MakeLockFile(records::DirectoryOf(path_));
      made != 0 && made != EEXIST && files.Status(path_, false, st) != 0)
    return made;
  if (const int opened = files.Open(path_, {.write = true, .nonblocking = true}, fd_); opened != 0) {
    fd_ = -1;
    return opened == ENOENT ? kGoneMeanwhile : opened;
  }
  if (files.StatusOf(fd_, st) != 0 || !S_ISREG(st.mode)) {
    Close();
    return kNotPlainFile;
  }
  return 0;
}

std::string RunLock::OpenFailure(int error) const {
  if (error == ENOENT) return std::string(records::errors::kNoDirectory);
  if (error == ELOOP) return Refusal(ES_("es un enlace simbólico"));  // O_NOFOLLOW's answer
  if (error == kNotPlainFile) return Refusal(std::string(records::errors::kNotRegularFile));
  FileStatus st;
  if ((error == EACCES || error == EPERM) && Files().Status(path_, false, st) != 0)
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
    const int error = Files().Lock(fd_, /*exclusive=*/true, /*wait=*/false);
    if (error == 0) {
      if (StillNamed()) return records::Status::Ok();
      Close();
      if (waited_enough)
        return records::Status::Error(Refusal(ES_("fue reemplazado por otro programa una y otra vez")));
      continue;
    }
    if (error != EWOULDBLOCK) {
      Close();
      return records::Status::Error(
          Refusal(platform::Filled(ES_("no se puede bloquear: %1$s"), {records::errors::DescribeErrno(error)})));
    }
    if (waited_enough) {
      const auto holder = DescribeFlockHolder(fd_);
      Close();
      return records::Status::Failure(
          records::Status::Kind::kBusy,
          platform::Filled(
              ES_("está bloqueado por otro proceso: %1$s tiene %2$s, el bloqueo de una consolidación a la vez"),
              {holder ? *holder : ES_("otra consolidación"), path_}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ampgen
