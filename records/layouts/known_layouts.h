// Every record layout the module knows, in the order a file's layout is
// looked for: the comparison file's first.
#pragma once

#include <array>

#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/amv_record.h"
#include "records/layouts/record_layout.h"

namespace records {

inline constexpr std::array<const RecordLayout*, 3> kKnownLayouts{&kAmpLayout, &kAmnLayout, &kAmvLayout};

}  // namespace records
