#include "records/sqlite/companion_files.h"

#include <unistd.h>

#include <cerrno>

#include "platform/files/file_system.h"
#include "records/store_errors.h"

namespace records {

Status RemoveCompanions(const std::string& name) {
  for (const auto suffix : kCompanionSuffixes) {
    const std::string companion = name + std::string(suffix);
    if (const int error = platform::files::Files().Unlink(companion); error != 0 && error != ENOENT)
      return errors::ErrnoFailure(error, errors::CannotRemoveCompanion(companion, error));
  }
  return Status::Ok();
}

void DropCompanions(const std::string& name) {
  for (const auto suffix : kCompanionSuffixes) platform::files::Files().Unlink(name + std::string(suffix));
}

}  // namespace records
