// A seam for tests, outside the store's interface: a way to make a store's
// writing operation fail as the disk or the file system would. The tests
// provide the injector; the store asks it, when there is one, before each
// writing operation. Nothing the module ships sets one.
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
