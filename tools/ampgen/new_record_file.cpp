#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/verbose.h"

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
#include "records/temporary_files.h"

namespace ampgen::cli {
namespace {

std::string Errno() { return std::strerror(errno); }

// SQLite keeps a journal, a write-ahead log and its index beside a database.
void RemoveWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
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
  records::ClearDeadRunsLeftovers(directory, "." + path.filename().string() + ".new-");
  const std::string temporary = records::TemporaryNameIn(directory);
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
    error = "cannot be created: " + Reason(status);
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
  if (!status.ok()) return Reason(status);
  return std::nullopt;
}

std::optional<std::string> NewRecordFile::Finish() {
  const auto status = store_->Commit();
  if (!status.ok()) return "cannot be written: " + Reason(status);
  store_->Close();
  if (records::IsServerName(target_)) {
    // The server renames it in one transaction, and refuses a taken name there.
    if (const auto moved = records::MoveRecordFile(temporary_, target_, replace_); !moved.ok()) {
      store_->Remove().Ignore();
      return moved.reason() == "ya existe" ? "already exists (give --replace to write over it)"
                                           : "cannot be put in place: " + Reason(moved);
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
