#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/verbose.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files/file_system.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/postgres/name.h"
#include "records/temporary_files.h"
#include "records/file_in_place.h"
#include "records/file_permissions.h"
#include "records/store_errors.h"
#include "records/sqlite/companion_files.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {
namespace {

constexpr const char* kExists = EN_("already exists (give --replace to write over it)");

// The file, and what SQLite keeps beside it.
void RemoveWithCompanions(const std::string& path) {
  platform::files::Files().Unlink(path);
  records::DropCompanions(path);
}

}  // namespace

bool PathExists(const std::string& path) { return records::NameTaken(path); }

std::optional<std::string> RefusedRecordFileTarget(const std::string& target, bool replace) {
  if (!records::IsOnServer(target)) {
    if (auto refused = records::RefusedTarget(target, replace)) return Translated(*refused);
    return std::nullopt;
  }
  if (!replace && PathExists(target)) return _(kExists);
  return std::nullopt;
}

NewRecordFile::NewRecordFile(const records::RecordLayout& layout, std::string target, std::string temporary,
                             bool replace)
    : target_(std::move(target)), temporary_(std::move(temporary)), replace_(replace), buffer_(layout.record_size) {
  name_.Assign(temporary_);
  store_ = std::make_unique<records::KeyedRecordStore>(layout, name_, buffer_);
}

std::unique_ptr<NewRecordFile> NewRecordFile::Create(const records::RecordLayout& layout, const std::string& target,
                                                     bool replace, std::string& error) {
  if (auto refused = RefusedRecordFileTarget(target, replace)) {
    error = *refused;
    return nullptr;
  }
  const bool on_server = records::IsOnServer(target);
  const std::filesystem::path path(target);
  const std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";
  if (!on_server) records::ClearDeadRunsLeftovers(directory, "." + path.filename().string() + ".new-");
  const std::string temporary =
      on_server ? records::TemporaryServerName(directory) : records::TemporaryNameIn(directory);
  if (!records::ZFits<records::FileNameVariable::kCapacity>(temporary)) {
    error = platform::Filled(
        _("the directory's name has more than %1$s characters"),
        {std::to_string(records::FileNameVariable::kCapacity - 1 - (temporary.size() - directory.size()))});
    return nullptr;
  }
  if (const int denied = on_server ? 0 : platform::files::Files().Access(directory, W_OK);
      denied != 0 && denied != ENOENT) {
    error = Translated(records::CannotCreate(denied));
    return nullptr;
  }
  std::unique_ptr<NewRecordFile> file(new NewRecordFile(layout, target, temporary, replace));
  // The store makes the file under the temporary name, which no other
  // program can foresee, and refuses anything found there.
  auto status = file->store_->Open(records::Access::kCreateNew);
  if (status.ok()) status = file->store_->Begin();
  if (!status.ok()) {
    error = platform::Filled(_("cannot be created: %1$s"), {Reason(status)});
    return nullptr;
  }
  if (!on_server) {
    // The file that Finish puts in place.
    if (const auto made = records::PlainFileAt(temporary)) file->made_ = *made;
  }
  file->store_->Clear(records::ClearMode::kPlain);
  return file;
}

NewRecordFile::~NewRecordFile() {
  if (finished_) return;
  store_->Close();  // rolls back what was written
  if (records::IsOnServer(temporary_))
    store_->Remove().Ignore();  // a file on a server is made in its transaction: nothing may be left
  else
    RemoveWithCompanions(temporary_);
}

std::optional<std::string> NewRecordFile::Add() {
  const auto status = store_->Add();
  if (!status.ok()) return Reason(status);
  return std::nullopt;
}

std::optional<std::string> NewRecordFile::AddAll(const std::function<bool()>& step) {
  const auto status = store_->AddAll(step);
  if (!status.ok()) return Reason(status);
  return std::nullopt;
}

namespace {

// The names of the target's directory on the disk, or why they cannot be:
// the file may then not be said made.
std::optional<std::string> SyncedDirectoryOf(const std::string& target) {
  const std::string directory = records::DirectoryOf(target);
  if (const int error = records::SyncDirectory(directory); error != 0)
    return platform::Filled(_("is not safe on the disk: the directory %1$s could not be synced (%2$s)"),
                            {directory, std::strerror(error)});
  return std::nullopt;
}

}  // namespace

std::optional<std::string> NewRecordFile::Finish() {
  const auto status = store_->Commit();
  if (!status.ok()) return platform::Filled(_("cannot be written: %1$s"), {Reason(status)});
  if (records::IsOnServer(target_)) {
    // The server renames it in one transaction, and refuses a taken name
    // there; the file stays open until then, so that this run holds it.
    const auto moved = records::MoveRecordFile(temporary_, target_, replace_);
    store_->Close();
    if (!moved.ok()) {
      store_->Remove().Ignore();
      return moved.Is(records::Status::Kind::kAlreadyExists)
                 ? _(kExists)
                 : platform::Filled(_("cannot be put in place: %1$s"), {Reason(moved)});
    }
  } else {
    store_->Close();
    // A file it replaces stays that file to everyone.
    if (const auto old = replace_ ? records::LooksOf(target_) : std::nullopt) {
      if (auto refused = records::TakeLooks(temporary_, made_, *old))
        return platform::Filled(_("cannot be replaced: %1$s"), {Translated(*refused)});
    }
    // A program that wrote the former file last may have left the unlink of
    // its journal unsynced: on the disk before the new file takes the name,
    // or a power cut could leave that journal beside the new file.
    if (replace_) {
      if (auto failure = SyncedDirectoryOf(target_)) return failure;
    }
    if (auto failure = records::PlacementFailure(records::PutInPlace(temporary_, made_, target_, replace_)))
      return Translated(*failure);
    // A former file's log must not be taken for the new file's.
    if (replace_) {
      records::DropCompanions(target_);
    }
    // The name lasts through a power cut before the file is said to be made:
    // else only the temporary name would, which the next run clears away.
    if (auto failure = SyncedDirectoryOf(target_)) return failure;
  }
  finished_ = true;
  return std::nullopt;
}

}  // namespace ampgen::cli
