/*
 * Checks or removes the files SQLite keeps beside a database, forming each name by appending a
 * suffix; the check resolves a link first, while both removals use the name as given.
 */
#include "records/sqlite/companion_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files/file_system.h"
#include "records/file_writers.h"
#include "records/store_errors.h"

namespace records {

Status CheckCompanions(const std::string& name) {
  // SQLite keeps them beside the file a link leads to.
  std::string file = name;
  auto& files = platform::files::Files();
  platform::files::FileStatus st;
  if (files.Status(name, false, st) == 0 && S_ISLNK(st.mode)) {
    if (std::string resolved; files.RealPath(name, resolved) == 0) file = resolved;
  }
  // Refills st, following links, so the loop compares each companion with the file itself and not
  // with the link.
  if (files.Status(file, true, st) != 0) return Status::Ok();  // nothing yet to write into
  for (const auto suffix : kCompanionSuffixes) {
    if (Status usable = CheckWrittenByAWriterOf(file + std::string(suffix), file, st); !usable.ok()) return usable;
  }
  return Status::Ok();
}

Status RemoveCompanions(const std::string& name) {
  for (const auto suffix : kCompanionSuffixes) {
    const std::string companion = name + std::string(suffix);
    // An absent companion counts as removed. Another error stops the loop: if "-shm" fails, "-wal"
    // is already gone and "-journal" is untried.
    if (const int error = platform::files::Files().Unlink(companion); error != 0 && error != ENOENT)
      return errors::ErrnoFailure(error, errors::CannotRemoveCompanion(companion, error));
  }
  return Status::Ok();
}

void DropCompanions(const std::string& name) {
  // A failed unlink doesn't end this loop, so every suffix is tried.
  for (const auto suffix : kCompanionSuffixes) platform::files::Files().Unlink(name + std::string(suffix));
}

}  // namespace records
