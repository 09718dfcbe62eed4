// A test's hook: another file system under the whole process, in place of
// the POSIX one, set before any file is touched. No header of the program's
// includes this one.
#pragma once

#include "platform/files/file_system.h"

namespace platform::files {

// Nothing puts the POSIX file system back.
void UseFileSystem(FileSystem* files);

}  // namespace platform::files
