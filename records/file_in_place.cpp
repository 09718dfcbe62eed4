#include "records/file_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "records/data_place.h"

namespace records {
namespace {

constexpr const char* kExists = "already exists (give --replace to write over it)";

std::string Errno() { return std::strerror(errno); }

}  // namespace

FileInPlace::~FileInPlace() {
  if (!temporary_.empty() && !finished_) ::unlink(temporary_.c_str());
}

std::optional<std::string> FileInPlace::Create() {
  if (!replace_ && NameTaken(target_)) return kExists;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "exists and is not a plain file";
  const std::filesystem::path path(target_);
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::string temporary = (directory / ("." + path.filename().string() + ".new-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return "cannot be created: " + Errno();
  ::close(fd);
  temporary_ = std::move(temporary);
  return std::nullopt;
}

std::optional<std::string> PutInPlace(const std::string& temporary, const std::string& target, bool replace) {
  // mkstemp makes the file private; a written file gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Synced before it takes the name, so that a crash never leaves the name on
  // a file whose contents did not reach the disk.
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot be written: " + Errno();
  const bool durable = ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!durable) {
    errno = saved;
    return "cannot be written: " + Errno();
  }
  int rc;
  if (replace) {
    rc = std::rename(temporary.c_str(), target.c_str());
  } else {
    // link refuses an existing target, which rename would write over.
    rc = ::link(temporary.c_str(), target.c_str());
    if (rc == 0) ::unlink(temporary.c_str());
  }
  if (rc != 0) return errno == EEXIST ? kExists : "cannot be put in place: " + Errno();
  return std::nullopt;
}

std::optional<std::string> FileInPlace::Finish() {
  if (auto failure = PutInPlace(temporary_, target_, replace_)) return failure;
  finished_ = true;
  return std::nullopt;
}

}  // namespace records
