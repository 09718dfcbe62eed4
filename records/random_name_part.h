// The part of a temporary name that no other program can foresee. On its
// own, so that a test can link a part of its choosing in its place and plant
// things under the names to come.
#pragma once

#include <string>

namespace records {

std::string RandomNamePart();

}  // namespace records
