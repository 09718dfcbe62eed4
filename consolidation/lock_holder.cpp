#include "consolidation/lock_holder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text/phrase.h"

namespace ampgen {
namespace {

// The holder of a lock on the file, from the system's list of locks, whose
// lines read "1: FLOCK  ADVISORY  WRITE 3181 fe:00:10953522 0 EOF" (a
// waiter's line has "->" before its kind); 0 when none is listed.
long FlockHolderPid(const struct stat& file) {
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  std::ifstream locks("/proc/locks");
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
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name, shown;
  std::getline(comm, name);
  for (const char c : name)
    if (std::isprint(static_cast<unsigned char>(c))) shown += c;
  return shown;
}

std::string UserOf(long pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return "";
  passwd entry {};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(st.st_uid);
}

}  // namespace

std::optional<std::string> DescribeFlockHolder(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return std::nullopt;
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
