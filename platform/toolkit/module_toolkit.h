// The toolkit the module uses when the host calls it.
#pragma once

#include <string>

#include "platform/toolkit/toolkit.h"

namespace toolkit {

// The calling thread's toolkit; nothing, with the reason in `refusal`, when
// the toolkit cannot serve this thread.
Toolkit* ModuleToolkit(std::string& refusal);

}  // namespace toolkit
