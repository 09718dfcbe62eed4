// A file written beside its target under a temporary name, and given the
// target's name only once it is whole, so that a failed run leaves the
// target as it was. The temporary file is made there and then under a name
// no other program can foresee, and held open: neither a file nor a link
// that someone else put in the directory is ever written, or put in place.
#pragma once

#include <optional>
#include <string>

#include "records/temporary_files.h"

namespace records {

// Why the target may not be written: a link (no file is written through
// one), something other than a plain file, or a file that exists when it is
// not to be replaced. Nothing when it may.
std::optional<std::string> RefusedTarget(const std::string& target, bool replace);

// "cannot be created: ...", saying so when it is the directory that cannot
// be written.
std::string CannotCreate(int error);

// What went wrong in giving a temporary file its target's name, in words;
// nothing when it went right.
std::optional<std::string> PlacementFailure(const records::Placement& placed);

// The names of `directory` synced, or in words why they cannot be: a file
// just named there may then not be said made.
std::optional<std::string> SyncFailure(const std::string& directory);

class FileInPlace {
 public:
  // With `replace` false an existing target is refused, here and again when
  // the file is put in place.
  FileInPlace(std::string target, bool replace);
  FileInPlace(const FileInPlace&) = delete;
  FileInPlace& operator=(const FileInPlace&) = delete;
  // The temporary file is removed unless Finish succeeded.

  // Refuses the target as RefusedTarget does, clears what dead runs left in
  // its directory and makes the empty temporary file; the reason when that
  // cannot be done.
  std::optional<std::string> Create();
  // The temporary file, open for reading and writing.
  int descriptor() const { return temporary_.descriptor(); }
  // The target's directory, where the temporary file is.
  const std::string& directory() const { return directory_; }
  // Gives the written file the usual permissions, makes it durable and gives
  // it the target's name.
  std::optional<std::string> Finish();

 private:
  std::string target_;
  bool replace_;
  std::string directory_;
  records::TemporaryFile temporary_;
};

}  // namespace records
