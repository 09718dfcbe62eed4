#include "tools/ampgen/new_record_file.h"

#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <filesystem>

#include "records/data_place.h"
#include "records/server_name.h"

namespace ampgen::cli {
namespace {

std::string Errno() { return std::strerror(errno); }

// SQLite keeps a journal, a write-ahead log and its index beside a database.
void RemoveWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

// New files are made under ".ampgen-new-PID-N" in the target's directory: a
// name that fits whatever the target's length, and that tells which process
// made it.
constexpr std::string_view kTemporaryPrefix = ".ampgen-new-";

// Removes the temporary files (and their journals) of runs whose process is
// gone, as a killed run leaves them: "PREFIX" PID "-" N, and whatever SQLite
// put beside them. Earlier versions named them ".TARGET.new-PID-N", which
// `older_prefix` names for this target.
void ClearDeadRunsLeftovers(const std::filesystem::path& directory, const std::string& older_prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    std::size_t prefix = 0;
    if (name.rfind(kTemporaryPrefix, 0) == 0)
      prefix = kTemporaryPrefix.size();
    else if (name.rfind(older_prefix, 0) == 0)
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

}  // namespace

bool PathExists(const std::string& path) { return records::NameTaken(path); }

NewRecordFile::NewRecordFile(const records::RecordLayout& layout, std::string target, std::string temporary,
                             bool replace)
    : target_(std::move(target)), temporary_(std::move(temporary)), replace_(replace), buffer_(layout.record_size) {
  name_.Assign(temporary_);
  store_ = std::make_unique<records::KeyedRecordStore>(layout, name_, buffer_);
}

std::unique_ptr<NewRecordFile> NewRecordFile::Create(const records::RecordLayout& layout, const std::string& target,
                                                     bool replace, std::string& error) {
  if (!replace && PathExists(target)) {
    error = "already exists (give --replace to write over it)";
    return nullptr;
  }
  struct stat st {};
  const bool on_server = records::IsServerName(target);
  if (!on_server && ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "exists and is not a plain file";
    return nullptr;
  }
  const std::filesystem::path path(target);
  const std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";
  ClearDeadRunsLeftovers(directory, "." + path.filename().string() + ".new-");
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      (std::filesystem::path(directory) /
       (std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
          .string();
  if (!records::ZFits<records::FileNameVariable::kCapacity>(temporary)) {
    error = "the directory's name has more than " +
            std::to_string(records::FileNameVariable::kCapacity - 1 - (temporary.size() - directory.size())) +
            " characters";
    return nullptr;
  }
  std::unique_ptr<NewRecordFile> file(new NewRecordFile(layout, target, temporary, replace));
  auto status = file->store_->Open(records::Access::kCreateNew);
  if (status.ok()) status = file->store_->Begin();
  if (!status.ok()) {
    error = "cannot be created: " + status.reason();
    return nullptr;
  }
  file->store_->Clear(records::ClearMode::kPlain);
  return file;
}

NewRecordFile::~NewRecordFile() {
  if (finished_) return;
  store_->Close();  // rolls back what was written
  if (records::IsServerName(temporary_))
    store_->Remove().Ignore();  // a file on a server is made in its transaction: nothing may be left
  else
    RemoveWithCompanions(temporary_);
}

std::optional<std::string> NewRecordFile::Add() {
  const auto status = store_->Add();
  if (!status.ok()) return status.reason();
  return std::nullopt;
}

std::optional<std::string> NewRecordFile::Finish() {
  const auto status = store_->Commit();
  if (!status.ok()) return "cannot be written: " + status.reason();
  store_->Close();
  if (records::IsServerName(target_)) {
    // The server renames it in one transaction, and refuses a taken name there.
    if (const auto moved = records::MoveRecordFile(temporary_, target_, replace_); !moved.ok()) {
      store_->Remove().Ignore();
      return moved.reason() == "ya existe" ? "already exists (give --replace to write over it)"
                                           : "cannot be put in place: " + moved.reason();
    }
  } else if (replace_) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return "cannot be put in place: " + Errno();
    // A former file's log must not be taken for the new file's.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((target_ + suffix).c_str());
  } else {
    // A link fails when the name has been taken meanwhile, where a rename
    // would write over it.
    if (::link(temporary_.c_str(), target_.c_str()) == 0) {
      ::unlink(temporary_.c_str());
    } else if (errno == EEXIST) {
      return "already exists (give --replace to write over it)";
    } else if (errno == EPERM || errno == ENOTSUP || errno == EMLINK) {
      // A file system without hard links: look, then rename.
      if (PathExists(target_)) return "already exists (give --replace to write over it)";
      if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return "cannot be put in place: " + Errno();
    } else {
      return "cannot be put in place: " + Errno();
    }
  }
  finished_ = true;
  return std::nullopt;
}

}  // namespace ampgen::cli
