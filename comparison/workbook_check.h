// Whether a workbook that libxlsxwriter wrote came out whole. libxlsxwriter
// writes each part of a workbook into a working file before it packs the
// part, and does not notice when that writing fails (on a full disk): the
// part then goes in cut short, and the workbook opens as damaged. So each
// XML part is unpacked again, a piece at a time, and must end with the
// closing tag of the element it opens with.
#pragma once

#include <optional>
#include <string>

namespace ampgen::comparison {

// What is wrong with the workbook that the descriptor has open, as "its part
// xl/worksheets/sheet2.xml was cut short"; nothing when it is whole.
std::optional<std::string> WorkbookDamage(int fd);

}  // namespace ampgen::comparison
