// One row of the directory listing shown in the selection window, with the
// user's mark. Kept in memory only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "records/layouts/binary_fields.h"
#include "records/layouts/latin1.h"
#include "records/layouts/text_field.h"

namespace records {

struct QMA {
  Text<13> NAME;  // the entry's name, cut to 13 and blank padded
  Long DATE;      // standard date: days since 28 December 1800
  Long TIME;      // standard time: hundredths of a second since midnight, plus 1
  Long SIZE;
  Byte ATTRIB;  // 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 directory
  Byte MARCA;   // 1 marked for processing
};
static_assert(offsetof(QMA, NAME) == 0 && sizeof(QMA::NAME) == 13);
static_assert(offsetof(QMA, DATE) == 13 && sizeof(QMA::DATE) == 4);
static_assert(offsetof(QMA, TIME) == 17 && sizeof(QMA::TIME) == 4);
static_assert(offsetof(QMA, SIZE) == 21 && sizeof(QMA::SIZE) == 4);
static_assert(offsetof(QMA, ATTRIB) == 25 && sizeof(QMA::ATTRIB) == 1);
static_assert(offsetof(QMA, MARCA) == 26 && sizeof(QMA::MARCA) == 1);
static_assert(sizeof(QMA) == 27);

// A row of the directory queue: the listed fields, and the entry's whole name
// as the file system spells it, since names longer than 13 characters must
// still open the file they name.
struct DirectoryRow {
  QMA qma;
  std::array<char, 256> full_name;  // zero-terminated; a Linux name has at most 255 bytes

  std::string_view FullName() const { return {full_name.data(), std::string_view(full_name.data()).size()}; }

  // Names the row from a UTF-8 name: QMA:NAME gets its first 13 characters
  // as ISO-8859-1 (a "?" for one it cannot hold), the row keeps the whole
  // name (up to the 255 bytes a name can have).
  void SetName(std::string_view name) {
    qma.NAME = Latin1Characters(name);
    full_name.fill('\0');
    if (!name.empty()) std::memcpy(full_name.data(), name.data(), std::min(name.size(), full_name.size() - 1));
  }
};

}  // namespace records
