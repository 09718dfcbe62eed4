/*
 * Holds one process-wide injector pointer, which it does not own, and forwards queries to it.
 */
#include "records/write_faults.h"

#include <atomic>

namespace records {
namespace {

std::atomic<FaultInjector*> g_injector{nullptr};

}  // namespace

void SetFaultInjector(FaultInjector* injector) { g_injector.store(injector); }

bool FaultInjectorSet() { return g_injector.load() != nullptr; }

std::optional<std::string> InjectedFault(std::string_view layout, WriteOperation op) {
  // Loaded once, so the pointer tested is the one called.
  if (auto* injector = g_injector.load()) return injector->Before(layout, op);
  return std::nullopt;
}

}  // namespace records
