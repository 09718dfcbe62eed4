/*
 * Gives each thread its own set of record files, made on first request and destroyed with the
 * thread. The test build also reports each binding and destruction to an observer.
 */
#include "entry/thread_files.h"

#include "entry/thread_files_observer.h"
#include "records/file_names.h"

#ifdef AMPGEN_TEST_SEAMS
#include <atomic>
#endif

namespace ampgen {
namespace {

#ifdef AMPGEN_TEST_SEAMS
std::atomic<InstanceObserver> g_observer{nullptr};

// Loads the pointer once, so that an observer removed by another thread between the check and the
// call cannot leave a null call.
void Tell(std::string_view layout, InstanceEvent event) {
  if (auto observer = g_observer.load()) observer(layout, event);
}
#else
// What ships tells no one.
void Tell(std::string_view /*layout*/, InstanceEvent /*event*/) {}
#endif

}  // namespace

#ifdef AMPGEN_TEST_SEAMS
void SetInstanceObserver(InstanceObserver observer) { g_observer.store(observer); }
#endif

// Each flag is set only after its file is bound, so the destructor releases just those. If a
// binding throws, the state stays kBinding and later calls on the thread are refused.
void ThreadFiles::Bind() {
  binding_state = kBinding;
  AMV.Bind(records::InputFileName);
  amv_bound = 1;
  Tell(records::LayoutOf<records::AMV>::value.name, InstanceEvent::kBound);
  AMN.Bind(records::InputFileName);
  amn_bound = 1;
  Tell(records::LayoutOf<records::AMN>::value.name, InstanceEvent::kBound);
  AMP.Bind(records::ComparisonFileName);
  amp_bound = 1;
  Tell(records::LayoutOf<records::AMP>::value.name, InstanceEvent::kBound);
  binding_state = kBound;
}

ThreadFiles::~ThreadFiles() {
  if (amv_bound != 0) {
    AMV.Destroy();
    Tell(records::LayoutOf<records::AMV>::value.name, InstanceEvent::kDestroyed);
  }
  if (amn_bound != 0) {
    AMN.Destroy();
    Tell(records::LayoutOf<records::AMN>::value.name, InstanceEvent::kDestroyed);
  }
  if (amp_bound != 0) {
    AMP.Destroy();
    Tell(records::LayoutOf<records::AMP>::value.name, InstanceEvent::kDestroyed);
  }
}

ThreadFiles& CallingThreadFiles() {
  // Constructed on a thread's first call, destroyed when that thread ends.
  static thread_local ThreadFiles files;
  return files;
}

}  // namespace ampgen
