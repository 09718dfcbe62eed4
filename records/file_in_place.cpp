/*
 * Carries a file from an empty temporary to its final name. Create judges the target, clears
 * leftovers and opens the temporary file, and the caller writes through descriptor(). Finish then
 * sets the permissions, syncs the contents, gives the name and syncs the directory, in that order.
 * Both return nothing on success, and the first failure ends the call with its reason.
 */
#include "records/file_in_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files/file_system.h"
#include "platform/text/phrase.h"
#include "records/file_permissions.h"

namespace records {
namespace {

using platform::Filled;

constexpr const char* kExists = EN_("already exists (give --replace to write over it)");

}  // namespace

std::optional<std::string> RefusedTarget(const std::string& target, bool replace) {
  platform::files::FileStatus st;
  // A status that cannot be had counts as no target in the way. The question is about the name
  // itself, not what a link leads to, or the link test below could not match.
  if (platform::files::Files().Status(target, false, st) != 0) return std::nullopt;
  if (S_ISLNK(st.mode)) return EN_("is a symbolic link, and ampgen writes no file through a link");
  if (!replace) return kExists;
  if (!S_ISREG(st.mode)) return EN_("exists and is not a plain file");
  return std::nullopt;
}

std::string CannotCreate(int error) {
  if (error == EACCES || error == EPERM)
    return Filled(EN_("cannot be created: its directory cannot be written (%1$s)"), {std::strerror(error)});
  return Filled(EN_("cannot be created: %1$s"), {std::strerror(error)});
}

std::optional<std::string> PlacementFailure(const records::Placement& placed) {
  switch (placed.outcome) {
    case records::Placement::Outcome::kDone:
      return std::nullopt;
    case records::Placement::Outcome::kNameTaken:
      return kExists;
    case records::Placement::Outcome::kNotTheFileMade:
      return EN_("cannot be put in place: another program replaced its temporary file");
    case records::Placement::Outcome::kFailed:
      break;
  }
  return Filled(EN_("cannot be put in place: %1$s"), {std::strerror(placed.error)});
}

FileInPlace::FileInPlace(std::string target, bool replace) : target_(std::move(target)), replace_(replace) {
  const std::filesystem::path path(target_);
  // "out/a.csv" gives "out"; a bare "a.csv" has no parent path and gives ".", the current
  // directory.
  directory_ = path.has_parent_path() ? path.parent_path().string() : ".";
}

std::optional<std::string> FileInPlace::Create() {
  // Judged first, so that a refused target ends the call before anything in the directory is
  // touched.
  if (auto refused = RefusedTarget(target_, replace_)) return refused;
  records::ClearDeadRunsLeftovers(directory_);
  // Private while it is made.
  if (const int error = temporary_.Create(directory_, 0600); error != 0) return CannotCreate(error);
  return std::nullopt;
}

std::optional<std::string> SyncFailure(const std::string& directory) {
  const int error = records::SyncDirectory(directory);
  if (error == 0) return std::nullopt;
  return Filled(EN_("is not safe on the disk: the directory %1$s could not be synced (%2$s)"),
                {directory, std::strerror(error)});
}

std::optional<std::string> FileInPlace::Finish() {
  // A written file gets the mode of a new file, or the looks of the file it
  // replaces. Synced before it takes the name, so that a crash never leaves
  // the name on a file whose contents did not reach the disk.
  if (const std::optional<FileLooks> old = replace_ ? LooksOf(target_) : std::nullopt) {
    // With `replace_` set but no old file to be found, `old` is empty and the next branch gives a
    // new file's mode instead.
    if (auto refused = TakeLooks(descriptor(), *old)) return Filled(EN_("cannot be replaced: %1$s"), {*refused});
  } else if (const int error = GiveNewFileMode(descriptor(), directory_); error != 0) {
    return Filled(EN_("cannot be written: %1$s"), {std::strerror(error)});
  }
  if (const int error = platform::files::Files().Sync(descriptor()); error != 0)
    return Filled(EN_("cannot be written: %1$s"), {std::strerror(error)});
  if (auto failure = PlacementFailure(temporary_.PutInPlace(target_, replace_))) return failure;
  // Syncing the file does not cover its entry in the directory, so the new name needs a sync of
  // its own. A failure here is reported although the target already has its new contents.
  return SyncFailure(directory_);
}

}  // namespace records
