// The entry procedure as the host finds it: AMPGEN, no arguments, no result.
#include <exception>
#include <string>

#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/module_toolkit.h"

extern "C" __attribute__((visibility("default"))) void AMPGEN() {
  std::string refusal;
  toolkit::Toolkit* tk = toolkit::ModuleToolkit(refusal);
  if (tk == nullptr) {
    // The toolkit has told the user why; the host still gets its answer.
    GLOBALREQUEST = 0;
    GLOBALRESPONSE = 2;
    return;
  }
  // Nothing may unwind into the host.
  try {
    ampgen::Procedure procedure(*tk);
    procedure.Call();
  } catch (const std::exception& e) {
    tk->Stop(std::string("AMPGEN: ") + e.what());
  } catch (...) {
    tk->Stop("AMPGEN: error inesperado");
  }
}
