// The module shows its window with the Qt toolkit.
#include "platform/toolkit/module_toolkit.h"
#include "platform/toolkit/qt/qt_toolkit.h"

namespace toolkit {

Toolkit* ModuleToolkit(std::string& refusal) { return qt::QtToolkit::ForCallingThread(refusal); }

}  // namespace toolkit
