// A test's hook, outside what ships: a way to make a store's writing
// operation fail as the disk, the file system or the server would. Only the
// test build of the store (records_test_seams, records/CMakeLists.txt) asks
// the injector, before each writing operation; no header of the program's
// includes this one, and the module and the tool are built without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace records {

enum class WriteOperation { kAdd, kPut, kUpsert, kCommit };

class FaultInjector {
 public:
  using Operation = WriteOperation;
  virtual ~FaultInjector() = default;
  // A reason makes the operation fail with it; nothing lets it go on.
  virtual std::optional<std::string> Before(std::string_view layout, Operation op) = 0;
};
void SetFaultInjector(FaultInjector* injector);

// Whether a test set an injector.
bool FaultInjectorSet();
// The reason the injector set, if any, gives the operation to fail with.
std::optional<std::string> InjectedFault(std::string_view layout, WriteOperation op);

}  // namespace records
