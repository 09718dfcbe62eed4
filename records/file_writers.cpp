#include "records/file_writers.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/text/phrase.h"
#include "records/store_errors.h"

namespace records {
namespace {

// The user's own group and every other group they are in; nothing for a
// user the system does not know.
std::vector<gid_t> GroupsOf(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) == -1) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) == -1) return {found->pw_gid};
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// An entry of an access list as Linux keeps it in its extended attribute.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};
enum : std::uint16_t { kUser = 0x02, kGroupOfFile = 0x04, kGroup = 0x08, kMask = 0x10 };
constexpr std::uint16_t kWrite = 0x02;

// The entries of the file's access list; nothing when it has none beyond
// its mode bits.
std::vector<AclEntry> AccessList(const std::string& path) {
  std::string bytes;
  constexpr std::size_t kHeader = 4;
  if (platform::files::Files().Attribute(path, "system.posix_acl_access", true, bytes) != 0 || bytes.size() < kHeader)
    return {};
  std::vector<AclEntry> entries((bytes.size() - kHeader) / sizeof(AclEntry));
  std::memcpy(entries.data(), bytes.data() + kHeader, entries.size() * sizeof(AclEntry));
  return entries;
}

// The access list's word for a user who is not the owner, as the system
// checks it: an entry for the user, else any of their groups' entries.
bool ListLetsWrite(const std::vector<AclEntry>& list, uid_t user, const std::vector<gid_t>& groups, gid_t file_group) {
  std::uint16_t mask = 0x07;
  for (const auto& e : list)
    if (e.tag == kMask) mask = e.permissions;
  for (const auto& e : list)
    if (e.tag == kUser && e.id == user) return (e.permissions & mask & kWrite) != 0;
  const auto in = [&](gid_t g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
  for (const auto& e : list) {
    const bool member = (e.tag == kGroupOfFile && in(file_group)) || (e.tag == kGroup && in(e.id));
    if (member && (e.permissions & mask & kWrite) != 0) return true;
  }
  return false;
}

}  // namespace

bool MemberOf(uid_t user, gid_t group) {
  const std::vector<gid_t> groups = GroupsOf(user);
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool CouldWrite(uid_t user, const std::string& path, const platform::files::FileStatus& st) {
  // The owner may always give themselves the right to write.
  if (user == 0 || user == st.owner) return true;
  if ((st.mode & S_IWOTH) != 0) return true;
  const std::vector<gid_t> groups = GroupsOf(user);
  if (const auto list = AccessList(path); !list.empty()) return ListLetsWrite(list, user, groups, st.group);
  return (st.mode & S_IWGRP) != 0 && std::find(groups.begin(), groups.end(), st.group) != groups.end();
}

std::string UserName(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(user);
}

Status CheckWrittenByAWriterOf(const std::string& path, const std::string& target,
                               const platform::files::FileStatus& target_st) {
  platform::files::FileStatus st;
  if (const int error = platform::files::Files().Status(path, false, st); error != 0) {
    // None there; and none can be, where the name is too long for the system.
    if (error == ENOENT || error == ENAMETOOLONG) return Status::Ok();
    return errors::ErrnoFailure(
        error, platform::Filled(ES_("no se puede examinar %1$s: %2$s"), {path, errors::DescribeErrno(error)}));
  }
  return CheckWrittenByAWriterOf(path, st, target, target_st);
}

Status CheckWrittenByAWriterOf(const std::string& path, const platform::files::FileStatus& st,
                               const std::string& target, const platform::files::FileStatus& target_st) {
  if (S_ISLNK(st.mode)) return Status::Error(platform::Filled(ES_("%1$s es un enlace simbólico: no se usa"), {path}));
  if (!S_ISREG(st.mode)) return Status::Error(platform::Filled(ES_("%1$s no es un archivo normal: no se usa"), {path}));
  if (!CouldWrite(st.owner, target, target_st))
    return Status::Error(platform::Filled(ES_("%1$s es de %2$s, que no puede escribir en este archivo: no se usa"),
                                          {path, UserName(st.owner)}));
  return Status::Ok();
}

}  // namespace records
