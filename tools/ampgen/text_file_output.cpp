#include "tools/ampgen/text_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/ampgen/new_record_file.h"

namespace ampgen::cli {

std::optional<std::string> WriteTextFile(const std::string& target, std::string_view text, bool replace) {
  if (!replace && PathExists(target)) return "already exists (give --replace to write over it)";
  const std::filesystem::path path(target);
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::string temporary = (directory / ("." + path.filename().string() + ".new-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::string("cannot be created: ") + std::strerror(errno);
  auto fail = [&](const char* what) {
    std::string reason = std::string(what) + std::strerror(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return reason;
  };
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot be written: ");
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; a written file gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) return fail("cannot be written: ");
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return std::string("cannot be written: ") + std::strerror(errno);
  }
  int rc;
  if (replace) {
    rc = std::rename(temporary.c_str(), target.c_str());
  } else {
    rc = ::link(temporary.c_str(), target.c_str());
    if (rc == 0) ::unlink(temporary.c_str());
  }
  if (rc != 0) {
    const std::string reason = errno == EEXIST ? "already exists (give --replace to write over it)"
                                               : std::string("cannot be put in place: ") + std::strerror(errno);
    ::unlink(temporary.c_str());
    return reason;
  }
  return std::nullopt;
}

}  // namespace ampgen::cli
