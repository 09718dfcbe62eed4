/*
 * Asks lstat once for a local name and folds its time into nanoseconds; any lstat failure, not
 * just absence, gives zeros.
 */
#include "records/file_state.h"

#include <sys/stat.h>

#include "records/backend_for_name.h"

namespace records {

FileState StateOf(const std::string& name) {
  struct stat st {};
  if (IsOnServer(name) || ::lstat(name.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace records
