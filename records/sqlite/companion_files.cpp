#include "records/sqlite/companion_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "records/file_writers.h"
#include "records/store_errors.h"

namespace records {

Status CheckCompanions(const std::string& name) {
  // SQLite keeps them beside the file a link leads to.
  std::string file = name;
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) != nullptr) file = resolved;
  }
  if (::stat(file.c_str(), &st) != 0) return Status::Ok();  // nothing yet to write into
  for (const auto suffix : kCompanionSuffixes) {
    if (Status usable = CheckWrittenByAWriterOf(file + std::string(suffix), file, st); !usable.ok()) return usable;
  }
  return Status::Ok();
}

Status RemoveCompanions(const std::string& name) {
  for (const auto suffix : kCompanionSuffixes) {
    const std::string companion = name + std::string(suffix);
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT)
      return Status::Error(errors::CannotRemoveCompanion(companion, errno));
  }
  return Status::Ok();
}

void DropCompanions(const std::string& name) {
  for (const auto suffix : kCompanionSuffixes) ::unlink((name + std::string(suffix)).c_str());
}

}  // namespace records
