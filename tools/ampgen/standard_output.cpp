/*
 * Turns how a command's output to standard output ended into its exit code, reporting the
 * command's own failure.
 */
#include "tools/ampgen/standard_output.h"

#include "tools/ampgen/exit_codes.h"

namespace ampgen::cli {

int StandardOutputOutcome(std::ostream& out, std::ostream& err, const std::string& prefix, const std::string& file,
                          const std::optional<std::string>& failure) {
  // Text may still be buffered, and its write error shows in the state tested below only after
  // this.
  out << std::flush;
  if (failure) {
    err << prefix << file << ": " << *failure << "\n";
    return kExitFailed;
  }
  return out ? kExitOk : kExitFailed;
}

}  // namespace ampgen::cli
