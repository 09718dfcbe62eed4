// Until the window toolkit is in place the module runs its call without a
// screen: the window opens and is closed at once.
#include "platform/toolkit/module_toolkit.h"
#include "platform/toolkit/scripted_toolkit.h"

namespace toolkit {

Toolkit* ModuleToolkit(std::string&) {
  static thread_local ScriptedToolkit toolkit;
  return &toolkit;
}

}  // namespace toolkit
