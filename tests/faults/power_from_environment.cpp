// Linked into the test-only build of `ampgen` (ampgen_power): before main
// runs, the power recorder goes under the program's file system and under
// every database it opens, and logs to the file AMPGEN_POWER_LOG names what
// the run does to the files of the directory AMPGEN_POWER_DIR names. With
// AMPGEN_POWER_NO_EXCHANGE set, the file system cannot exchange two names.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/files/file_system_override.h"
#include "tests/faults/fault_vfs.h"
#include "tests/faults/power_cuts.h"

namespace {

struct FromEnvironment {
  FromEnvironment() {
    const char* log = std::getenv("AMPGEN_POWER_LOG");
    const char* directory = std::getenv("AMPGEN_POWER_DIR");
    if (log == nullptr || directory == nullptr) {
      std::fprintf(stderr, "ampgen_power needs AMPGEN_POWER_LOG and AMPGEN_POWER_DIR\n");
      std::_Exit(125);
    }
    try {
      recorder = std::make_unique<faults::PowerRecorder>(log, directory);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::_Exit(125);
    }
    if (std::getenv("AMPGEN_POWER_NO_EXCHANGE") != nullptr) recorder->RefuseExchanges();
    faults::InstallFaultVfs(std::nullopt);
    faults::ObserveFiles(recorder.get());
    platform::files::UseFileSystem(recorder.get());
  }
  // Left in place to the end: files are closed after static objects go.
  std::unique_ptr<faults::PowerRecorder> recorder;
} installed;

}  // namespace
