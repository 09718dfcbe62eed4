/*
 * Keeps one process-wide observer and calls it on the notifying thread.
 */
#include "records/record_file.h"

namespace records {
namespace {
std::atomic<InstanceObserver> g_observer{nullptr};
}

void SetInstanceObserver(InstanceObserver observer) { g_observer.store(observer); }

void NotifyInstance(std::string_view layout, InstanceEvent event) {
  // Loaded once, so a concurrent reset to null cannot fall between test and call.
  if (auto observer = g_observer.load()) observer(layout, event);
}

}  // namespace records
