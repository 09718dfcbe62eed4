#include "tools/ampgen/text_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "records/file_in_place.h"
#include "tools/ampgen/new_record_file.h"

namespace ampgen::cli {
namespace {

constexpr std::size_t kPieceSize = 1 << 16;
constexpr const char* kExists = "already exists (give --replace to write over it)";

}  // namespace

std::unique_ptr<TextFileWriter> TextFileWriter::Create(const std::string& target, bool replace, std::string& error) {
  if (!replace && PathExists(target)) {
    error = kExists;
    return nullptr;
  }
  const std::filesystem::path path(target);
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::string temporary = (directory / ("." + path.filename().string() + ".new-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = std::string("cannot be created: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TextFileWriter>(new TextFileWriter(target, std::move(temporary), fd, replace));
}

TextFileWriter::TextFileWriter(std::string target, std::string temporary, int fd, bool replace)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), replace_(replace) {
  pending_.reserve(kPieceSize);
}

TextFileWriter::~TextFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!finished_) ::unlink(temporary_.c_str());
}

void TextFileWriter::Write(std::string_view text) {
  pending_.append(text);
  if (pending_.size() >= kPieceSize) Flush();
}

void TextFileWriter::Flush() {
  for (std::size_t written = 0; written < pending_.size() && !failure_;) {
    const ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure_ = std::string("cannot be written: ") + std::strerror(errno);
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

std::optional<std::string> TextFileWriter::Finish() {
  Flush();
  if (failure_) return failure_;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return std::string("cannot be written: ") + std::strerror(errno);
  if (auto failure = records::PutInPlace(temporary_, target_, replace_)) return failure;
  finished_ = true;
  return std::nullopt;
}

std::optional<std::string> WriteTextFile(const std::string& target, std::string_view text, bool replace) {
  std::string error;
  auto writer = TextFileWriter::Create(target, replace, error);
  if (!writer) return error;
  writer->Write(text);
  return writer->Finish();
}

}  // namespace ampgen::cli
