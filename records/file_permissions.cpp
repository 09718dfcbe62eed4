#include "records/file_permissions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/files/file_system.h"
#include "platform/text/phrase.h"
#include "records/file_writers.h"
#include "records/store_errors.h"

namespace records {
namespace {

using platform::files::Files;
using platform::files::FileStatus;

constexpr const char* kAccessList = "system.posix_acl_access";

// The umask, read where the system tells it: setting it to read it, as
// umask() alone can, would change it for the other threads meanwhile.
mode_t CurrentUmask() {
  std::string text;
  platform::files::ReadWholeFile("/proc/self/status", text);
  std::istringstream status(text);
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// A directory a group shares: its files go to its group, and the group may
// make and remove them.
bool SharedDirectory(const std::string& directory) {
  FileStatus st;
  return Files().Status(directory, true, st) == 0 && (st.mode & S_ISGID) != 0 && (st.mode & S_IWGRP) != 0;
}

std::optional<std::string> AccessListOf(int descriptor) {
  std::string list;
  if (Files().AttributeOf(descriptor, kAccessList, list) != 0) return std::nullopt;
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
  if (list) return Files().SetAttribute(descriptor, kAccessList, *list);
  const int error = Files().RemoveAttribute(descriptor, kAccessList);
  return error == ENODATA || error == ENOTSUP ? 0 : error;
}

}  // namespace

mode_t NewFileMode(const std::string& directory, mode_t wanted) {
  mode_t mode = wanted & ~CurrentUmask();
  if (SharedDirectory(directory)) mode |= wanted & (S_IRGRP | S_IWGRP);
  return mode;
}

int GiveNewFileMode(int descriptor, const std::string& directory, mode_t wanted) {
  return Files().ChangeMode(descriptor, NewFileMode(directory, wanted));
}

std::optional<FileLooks> LooksOf(const std::string& name) {
  int fd = -1;
  if (Files().Open(name, {.nonblocking = true}, fd) != 0) return std::nullopt;
  FileStatus st;
  std::optional<FileLooks> looks;
  if (Files().StatusOf(fd, st) == 0 && S_ISREG(st.mode)) {
    looks = FileLooks{{st.device, st.inode},           st.owner,        st.group, st.mode & 07777, st.links,
                      Files().Access(name, W_OK) == 0, AccessListOf(fd)};
  }
  Files().Close(fd);
  return looks;
}

std::optional<std::string> TakeLooks(int descriptor, const FileLooks& old) {
  if (old.links > 1)
    return std::string(ES_("tiene otro nombre (un enlace duro), que dejaría de nombrar el mismo archivo"));
  auto& files = Files();
  FileStatus made;
  if (const int error = files.StatusOf(descriptor, made); error != 0) return NotGiven(error);
  // Another's file goes only to one who may write it, and only where its
  // owner loses nothing by it.
  if (made.owner != old.owner && (!old.writable || !OwnerKeepsItsRights(old)))
    return std::string(ES_("es de otro usuario, que perdería sus derechos sobre él"));
  if (const int error = made.group != old.group ? files.ChangeGroup(descriptor, old.group) : 0; error != 0)
    return NotGiven(error);
  if (const int error = (made.mode & 07777) != old.mode ? files.ChangeMode(descriptor, old.mode) : 0; error != 0)
    return NotGiven(error);
  if (const int error = GiveAccessList(descriptor, old.access_list); error != 0) return NotGiven(error);
  return std::nullopt;
}

std::optional<std::string> TakeLooks(const std::string& name, FileIdentity made, const FileLooks& old) {
  int fd = -1;
  if (const int error = Files().Open(name, {.nonblocking = true}, fd); error != 0) return errors::DescribeErrno(error);
  FileStatus st;
  std::optional<std::string> refused;
  if (Files().StatusOf(fd, st) != 0 || FileIdentity{st.device, st.inode} != made)
    refused = std::string(errors::kTemporaryReplaced);
  else refused = TakeLooks(fd, old);
  Files().Close(fd);
  return refused;
}

}  // namespace records
