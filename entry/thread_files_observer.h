// A test's hook, outside what ships: an observer told of every record file
// instance a thread binds or destroys (thread_files.h). Only the test build
// of thread_files.cpp (entry_test_seams, entry/CMakeLists.txt) tells it; no
// header of the program's includes this one.
#pragma once

#include <string_view>

namespace ampgen {

enum class InstanceEvent { kBound, kDestroyed };
using InstanceObserver = void (*)(std::string_view layout, InstanceEvent event);

// Nothing observes until a test sets one; nullptr stops it.
void SetInstanceObserver(InstanceObserver observer);

}  // namespace ampgen
