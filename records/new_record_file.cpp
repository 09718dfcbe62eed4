#include "records/new_record_file.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/files/file_system.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/file_in_place.h"
#include "records/file_permissions.h"
#include "records/postgres/name.h"
#include "records/sqlite/companion_files.h"

namespace records {
namespace {

NewFileFailure Failed(NewFileFailure::Step step, Status status = {}) { return {step, std::move(status)}; }

// A reason in words, as a failure the caller words no further.
NewFileFailure Refused(NewFileFailure::Step step, std::string reason) {
  return Failed(step, Status::Error(std::move(reason)));
}

// The file, and what SQLite keeps beside it.
void RemoveWithCompanions(const std::string& path) {
  platform::files::Files().Unlink(path);
  DropCompanions(path);
}

// The directory or place of the target, without its trailing "/".
std::string PlaceOf(const std::string& target) {
  const std::filesystem::path path(target);
  return path.has_parent_path() ? path.parent_path().string() : ".";
}

// The temporary name in the target's place, which no other program can
// foresee; in a directory, after what dead runs left there is cleared.
std::string TemporaryNameFor(const std::string& target, const std::string& directory) {
  if (IsOnServer(target)) return TemporaryServerName(directory);
  ClearDeadRunsLeftovers(directory, "." + std::filesystem::path(target).filename().string() + ".new-");
  return TemporaryNameIn(directory);
}

}  // namespace

std::optional<NewFileFailure> RefusedNewFileTarget(const std::string& target, bool replace) {
  if (!IsOnServer(target)) {
    if (auto refused = RefusedTarget(target, replace)) return Refused(NewFileFailure::Step::kRefused, *refused);
    return std::nullopt;
  }
  if (!replace && NameTaken(target)) return Failed(NewFileFailure::Step::kExists);
  return std::nullopt;
}

NewRecordFile::NewRecordFile(const RecordLayout& layout, std::string target, std::string temporary, bool replace)
    : target_(std::move(target)), temporary_(std::move(temporary)), replace_(replace), buffer_(layout.record_size) {
  name_.Assign(temporary_);
  store_ = std::make_unique<KeyedRecordStore>(layout, name_, buffer_);
}

std::unique_ptr<NewRecordFile> NewRecordFile::Create(const RecordLayout& layout, const std::string& target,
                                                     bool replace, std::optional<NewFileFailure>& failure) {
  if ((failure = RefusedNewFileTarget(target, replace))) return nullptr;
  const bool on_server = IsOnServer(target);
  const std::string directory = PlaceOf(target);
  const std::string temporary = TemporaryNameFor(target, directory);
  if (!ZFits<FileNameVariable::kCapacity>(temporary)) {
    failure = Failed(NewFileFailure::Step::kDirectoryNameTooLong);
    failure->longest_directory = FileNameVariable::kCapacity - 1 - (temporary.size() - directory.size());
    return nullptr;
  }
  if (const int denied = on_server ? 0 : platform::files::Files().Access(directory, W_OK);
      denied != 0 && denied != ENOENT) {
    failure = Refused(NewFileFailure::Step::kRefused, CannotCreate(denied));
    return nullptr;
  }
  std::unique_ptr<NewRecordFile> file(new NewRecordFile(layout, target, temporary, replace));
  // The store makes the file under the temporary name and refuses anything
  // found there.
  auto status = file->store_->Open(Access::kCreateNew);
  if (status.ok()) status = file->store_->Begin();
  if (!status.ok()) {
    failure = Failed(NewFileFailure::Step::kNotCreated, std::move(status));
    return nullptr;
  }
  if (!on_server) {
    // The file that Finish puts in place.
    if (const auto made = PlainFileAt(temporary)) file->made_ = *made;
  }
  file->store_->Clear(ClearMode::kPlain);
  return file;
}

NewRecordFile::~NewRecordFile() {
  if (finished_) return;
  store_->Close();  // rolls back what was written
  if (IsOnServer(temporary_))
    store_->Remove().Ignore();  // a file on a server is made in its transaction: nothing may be left
  else RemoveWithCompanions(temporary_);
}

std::optional<NewFileFailure> NewRecordFile::Finish() {
  if (auto status = store_->Commit(); !status.ok()) return Failed(NewFileFailure::Step::kNotWritten, std::move(status));
  auto failure = IsOnServer(target_) ? PutOnServer() : PutInDirectory();
  if (!failure) finished_ = true;
  return failure;
}

std::optional<NewFileFailure> NewRecordFile::PutOnServer() {
  // The server renames it in one transaction, and refuses a taken name
  // there; the file stays open until then, so that this run holds it.
  auto moved = MoveRecordFile(temporary_, target_, replace_);
  store_->Close();
  if (moved.ok()) return std::nullopt;
  store_->Remove().Ignore();
  if (moved.Is(Status::Kind::kAlreadyExists)) return Failed(NewFileFailure::Step::kExists);
  return Failed(NewFileFailure::Step::kNotPutInPlace, std::move(moved));
}

std::optional<NewFileFailure> NewRecordFile::PutInDirectory() {
  store_->Close();
  // A file it replaces stays that file to everyone.
  if (const auto old = replace_ ? LooksOf(target_) : std::nullopt) {
    if (auto refused = TakeLooks(temporary_, made_, *old)) return Refused(NewFileFailure::Step::kNotReplaced, *refused);
  }
  // A program that wrote the former file last may have left the unlink of
  // its journal unsynced: on the disk before the new file takes the name,
  // or a power cut could leave that journal beside the new file.
  if (replace_) {
    if (auto failure = SyncFailure(DirectoryOf(target_))) return Refused(NewFileFailure::Step::kNotPlaced, *failure);
  }
  if (auto failure = PlacementFailure(PutInPlace(temporary_, made_, target_, replace_)))
    return Refused(NewFileFailure::Step::kNotPlaced, *failure);
  // A former file's log must not be taken for the new file's.
  if (replace_) DropCompanions(target_);
  // The name lasts through a power cut before the file is said to be made:
  // else only the temporary name would, which the next run clears away.
  if (auto failure = SyncFailure(DirectoryOf(target_))) return Refused(NewFileFailure::Step::kNotPlaced, *failure);
  return std::nullopt;
}

}  // namespace records
