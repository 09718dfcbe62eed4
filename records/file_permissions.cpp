#include "records/file_permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/text/phrase.h"
#include "records/file_writers.h"
#include "records/store_errors.h"

namespace records {
namespace {

constexpr const char* kAccessList = "system.posix_acl_access";

// The umask, read where the system tells it: setting it to read it, as
// umask() alone can, would change it for the other threads meanwhile.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// A directory a group shares: its files go to its group, and the group may
// make and remove them.
bool SharedDirectory(const std::string& directory) {
  struct stat st {};
  return ::stat(directory.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IWGRP) != 0;
}

std::optional<std::string> AccessListOf(int descriptor) {
  const ssize_t size = ::fgetxattr(descriptor, kAccessList, nullptr, 0);
  if (size < 0) return std::nullopt;
  std::string list(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::fgetxattr(descriptor, kAccessList, list.data(), list.size());
  if (got < 0) return std::nullopt;
  list.resize(static_cast<std::size_t>(got));
  return list;
}

// Whether the old file's owner keeps every right it had once a file of
// another owner's has its place: it had none as owner that it does not
// have through the group, and no access list names it.
bool OwnerKeepsItsRights(const FileLooks& old) {
  const mode_t as_owner = (old.mode >> 6) & 07;
  const mode_t as_group = (old.mode >> 3) & 07;
  // The superuser keeps every right whatever the file's mode.
  if (old.owner == 0) return true;
  return !old.access_list && (as_owner & ~as_group) == 0 && MemberOf(old.owner, old.group);
}

std::optional<std::string> NotGiven(int error) {
  return platform::Filled(
      ES_("no se le pueden dar su grupo, sus permisos y su lista de acceso al archivo que ocupa su lugar: %1$s"),
                          {errors::DescribeErrno(error)});
}

// The old file's access list on the new one, or none where it had none.
int GiveAccessList(int descriptor, const std::optional<std::string>& list) {
  if (AccessListOf(descriptor) == list) return 0;
  if (list) return ::fsetxattr(descriptor, kAccessList, list->data(), list->size(), 0) == 0 ? 0 : errno;
  return ::fremovexattr(descriptor, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

}  // namespace

mode_t NewFileMode(const std::string& directory, mode_t wanted) {
  mode_t mode = wanted & ~CurrentUmask();
  if (SharedDirectory(directory)) mode |= wanted & (S_IRGRP | S_IWGRP);
  return mode;
}

int GiveNewFileMode(int descriptor, const std::string& directory, mode_t wanted) {
  return ::fchmod(descriptor, NewFileMode(directory, wanted)) == 0 ? 0 : errno;
}

std::optional<FileLooks> LooksOf(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<FileLooks> looks;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    looks = FileLooks{{st.st_dev, st.st_ino}, st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink,
                      ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0, AccessListOf(fd)};
  }
  ::close(fd);
  return looks;
}

std::optional<std::string> TakeLooks(int descriptor, const FileLooks& old) {
  if (old.links > 1)
    return std::string(ES_("tiene otro nombre (un enlace duro), que dejaría de nombrar el mismo archivo"));
  struct stat made {};
  if (::fstat(descriptor, &made) != 0) return NotGiven(errno);
  // Another's file goes only to one who may write it, and only where its
  // owner loses nothing by it.
  if (made.st_uid != old.owner && (!old.writable || !OwnerKeepsItsRights(old)))
    return std::string(ES_("es de otro usuario, que perdería sus derechos sobre él"));
  if (made.st_gid != old.group && ::fchown(descriptor, static_cast<uid_t>(-1), old.group) != 0) return NotGiven(errno);
  if ((made.st_mode & 07777) != old.mode && ::fchmod(descriptor, old.mode) != 0) return NotGiven(errno);
  if (const int error = GiveAccessList(descriptor, old.access_list); error != 0) return NotGiven(error);
  return std::nullopt;
}

std::optional<std::string> TakeLooks(const std::string& name, FileIdentity made, const FileLooks& old) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errors::DescribeErrno(errno);
  struct stat st {};
  std::optional<std::string> refused;
  if (::fstat(fd, &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != made)
    refused = std::string(errors::kTemporaryReplaced);
  else
    refused = TakeLooks(fd, old);
  ::close(fd);
  return refused;
}

}  // namespace records
