#include "records/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace records {

std::string TemporaryNameIn(const std::string& directory) {
  // One counter for the whole process, so that no two files made at once
  // (import's, and the store's own) share a name.
  static std::atomic<unsigned> counter{0};
  return (std::filesystem::path(directory) /
          (std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
      .string();
}

std::string DirectoryOf(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

void ClearDeadRunsLeftovers(const std::string& directory, std::string_view older_prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    std::size_t prefix = 0;
    if (name.rfind(kTemporaryPrefix, 0) == 0)
      prefix = kTemporaryPrefix.size();
    else if (!older_prefix.empty() && name.rfind(older_prefix, 0) == 0)
      prefix = older_prefix.size();
    else
      continue;
    const std::string rest = name.substr(prefix);
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(entry.path().c_str());
  }
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace records
