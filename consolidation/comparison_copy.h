// The copy of the comparison file that a run keeps when it empties it:
// "AMP.dat.anterior" beside it, one at a time, replaced at the next
// emptying. The list's mask "am*.dat" never matches its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/file_state.h"
#include "records/status.h"

namespace ampgen {

inline constexpr std::string_view kComparisonCopySuffix = ".anterior";

// The copy's name beside the comparison file of that name.
std::string ComparisonCopyName(std::string_view comparison);

// The rows of the comparison file (or its copy) of that name, or why they
// cannot be counted.
records::Status CountComparisonRows(const std::string& name, std::int32_t& rows);

// What putting the copy back did.
struct Restored {
  std::int32_t rows = 0;           // the copy's rows, now under the comparison file's name
  bool replaced = false;           // a comparison file was there; it is the copy now
  std::int32_t replaced_rows = 0;  // the rows it held
};

// The copy and the comparison file as a run left them, noted while it
// still held the run lock: what its "Deshacer" may swap, and nothing else.
struct LeftByRun {
  records::FileState comparison, copy;
  bool operator==(const LeftByRun&) const = default;
};
LeftByRun AsLeftNow(const std::string& comparison);

// Puts the copy back as the comparison file, and the comparison file it
// replaces becomes the copy: a swap, which a second one undoes. Refused
// while a run holds the comparison file, and when there is no copy; with
// `as_left`, also when either file is no longer as that run left it (another
// run emptied the comparison file since, and the copy is of that run).
records::Status RestoreComparisonCopy(const std::string& comparison, Restored& restored,
                                      const LeftByRun* as_left = nullptr);

}  // namespace ampgen
