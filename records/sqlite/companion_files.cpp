#include "records/sqlite/companion_files.h"

#include <unistd.h>

#include <cerrno>

#include "records/store_errors.h"

namespace records {

Status RemoveCompanions(const std::string& name) {
  for (const auto suffix : kCompanionSuffixes) {
    const std::string companion = name + std::string(suffix);
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT)
      return errors::ErrnoFailure(errno, errors::CannotRemoveCompanion(companion, errno));
  }
  return Status::Ok();
}

void DropCompanions(const std::string& name) {
  for (const auto suffix : kCompanionSuffixes) ::unlink((name + std::string(suffix)).c_str());
}

}  // namespace records
