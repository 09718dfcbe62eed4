// Linked into the test-only build of `ampgen` (ampgen_faults): before main
// runs, the fault VFS goes under every database the program opens, with the
// fault that AMPGEN_FAULT describes ("write:17:once:ioerr"); at the end the
// counts of the calls go to the file AMPGEN_FAULT_COUNTS names. AMPGEN_FILES
// alters the file system under the program (altered_files.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/files/file_system_override.h"
#include "tests/faults/altered_files.h"
#include "tests/faults/fault_vfs.h"

namespace {

struct FromEnvironment {
  FromEnvironment() {
    std::optional<faults::Fault> fault;
    if (const char* text = std::getenv("AMPGEN_FAULT"); text != nullptr && *text != '\0') {
      fault = faults::ParseFault(text);
      if (!fault) {
        std::fprintf(stderr, "AMPGEN_FAULT=%s: not CALL:N:once|persistent:ioerr|full\n", text);
        std::_Exit(125);
      }
    }
    faults::InstallFaultVfs(fault);
    if (const char* text = std::getenv("AMPGEN_FILES"); text != nullptr && *text != '\0') {
      const auto alterations = faults::ParseAlterations(text);
      if (!alterations) {
        std::fprintf(stderr,
                     "AMPGEN_FILES=%s: not dirsync-fails[=DIR]|no-exchange|die-after-rename=N|die-at-change-mode,"
                     " joined by ','\n",
                     text);
        std::_Exit(125);
      }
      platform::files::UseFileSystem(&faults::AlteredFiles(*alterations));
    }
  }
  ~FromEnvironment() {
    if (const char* path = std::getenv("AMPGEN_FAULT_COUNTS"); path != nullptr && *path != '\0')
      std::ofstream(path) << faults::CountsText(faults::CurrentCounts());
  }
} installed;

}  // namespace
