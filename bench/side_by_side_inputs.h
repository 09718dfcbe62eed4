// The input files of the side-by-side benchmark, made by the project's own
// store: a current-format and a previous-format file of N records each, with
// Latin-1 names, three periods, employees in one format only, other cases
// than 00, the three month styles and a few repeated keys.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

// amn01002.dat and amv01002.dat in `dir`, `records` records each.
void MakeInputs(const std::filesystem::path& dir, int records);

// An empty comparison file, as the module makes one.
void MakeEmptyComparisonFile(const std::string& path);

}  // namespace bench
