#include "tools/ampgen/spilled_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/file_system.h"
#include "records/temporary_files.h"
#include "tools/ampgen/language.h"

namespace ampgen::cli {
namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 18;

std::string TemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// A file without a name in `directory`, open for reading and writing; -1
// with errno set when none can be made. Where the file system cannot make
// one without a name, it is made under an unforeseeable name, as the store
// makes its files, and the name is removed at once.
int UnnamedFile(const std::string& directory) {
  int fd = -1;
  const int unnamed = platform::files::Files().Open(
      directory, {.write = true, .creation = platform::files::Creation::kExclusive, .unnamed = true}, fd);
  if (unnamed == 0) return fd;
  errno = unnamed;
  if (unnamed != EOPNOTSUPP && unnamed != EISDIR) return -1;
  records::TemporaryFile named;
  if (const int error = named.Create(directory, 0600); error != 0) {
    errno = error;
    return -1;
  }
  return ::fcntl(named.descriptor(), F_DUPFD_CLOEXEC, 0);  // the name goes with `named`
}

}  // namespace

SpilledText::SpilledText(std::size_t in_memory) : in_memory_(in_memory) {}

SpilledText::~SpilledText() {
  if (fd_ >= 0) platform::files::Files().Close(fd_);
}

void SpilledText::Fail(int error) {
  if (!failure_)
    failure_ = platform::Filled(_("its rows cannot be put aside in %1$s while it is read: %2$s"),
                                {directory_, std::strerror(error)});
  memory_.clear();
}

void SpilledText::Append(std::string_view text) {
  if (failure_) return;
  if (memory_.capacity() < in_memory_) memory_.reserve(in_memory_);
  memory_.append(text);
  if (memory_.size() >= in_memory_) Spill();
}

void SpilledText::Spill() {
  if (fd_ < 0) {
    directory_ = TemporaryDirectory();
    fd_ = UnnamedFile(directory_);
    if (fd_ < 0) return Fail(errno);
  }
  if (const int error = platform::files::Files().Write(fd_, memory_.data(), memory_.size()); error != 0)
    return Fail(error);
  spilled_ += memory_.size();
  memory_.clear();
}

std::string_view SpilledText::Next() {
  if (failure_) return {};
  if (read_ < spilled_) {
    piece_.resize(std::min(kReadPiece, spilled_ - read_));
    std::size_t got = 0;
    const int error = platform::files::Files().Read(fd_, piece_.data(), piece_.size(), static_cast<off_t>(read_), got);
    if (error != 0 || got < piece_.size()) {
      Fail(error != 0 ? error : EIO);
      return {};
    }
    read_ += piece_.size();
    return piece_;
  }
  if (memory_given_ || memory_.empty()) return {};
  memory_given_ = true;
  return memory_;
}

}  // namespace ampgen::cli
