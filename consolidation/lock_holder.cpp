#include "consolidation/lock_holder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/files/file_system.h"
#include "platform/text/phrase.h"

namespace ampgen {
namespace {

// The holder of a lock on the file, from the system's list of locks, whose
// lines read "1: FLOCK  ADVISORY  WRITE 3181 fe:00:10953522 0 EOF" (a
// waiter's line has "->" before its kind); 0 when none is listed.
// A file of the system's, such as /proc/locks; empty when it cannot be read.
std::string SystemFile(const std::string& name) {
  std::string text;
  if (platform::files::ReadWholeFile(name, text) != 0) text.clear();
  return text;
}

long FlockHolderPid(const platform::files::FileStatus& file) {
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.device), minor(file.device),
                static_cast<unsigned long long>(file.inode));
  std::istringstream locks(SystemFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advice, access, pid, where;
    fields >> number >> kind >> advice >> access >> pid >> where;
    if (kind == "FLOCK" && where == id) return std::strtol(pid.c_str(), nullptr, 10);
  }
  return 0;
}

// The program's name as the system keeps it, which its owner chose: only
// its printable characters are shown.
std::string ProgramOf(long pid) {
  std::istringstream comm(SystemFile("/proc/" + std::to_string(pid) + "/comm"));
  std::string name, shown;
  std::getline(comm, name);
  for (const char c : name)
    if (std::isprint(static_cast<unsigned char>(c))) shown += c;
  return shown;
}

std::string UserOf(long pid) {
  platform::files::FileStatus st;
  if (platform::files::Files().Status("/proc/" + std::to_string(pid), true, st) != 0) return "";
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(st.owner, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(st.owner);
}

}  // namespace

std::optional<std::string> DescribeFlockHolder(int fd) {
  platform::files::FileStatus file;
  if (platform::files::Files().StatusOf(fd, file) != 0) return std::nullopt;
  const long pid = FlockHolderPid(file);
  if (pid <= 0) return std::nullopt;
  using platform::Filled;
  const std::string number = std::to_string(pid), program = ProgramOf(pid), user = UserOf(pid);
  if (program.empty())
    return user.empty() ? Filled(ES_("el proceso %1$s"), {number})
                        : Filled(ES_("el proceso %1$s del usuario %2$s"), {number, user});
  return user.empty() ? Filled(ES_("el proceso %1$s (%2$s)"), {number, program})
                      : Filled(ES_("el proceso %1$s (%2$s) del usuario %3$s"), {number, program, user});
}

}  // namespace ampgen
