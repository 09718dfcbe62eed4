#include "window/directory_list_source.h"

#include <utility>

namespace ampgen {

toolkit::ListSource::Cell DirectoryListSource::CellAt(int row, int column) const {
  // Reading must not count as a change of the row, or every paint of the
  // list would make the next redisplay paint it again.
  const records::DirectoryRow& r = std::as_const(queue_).at(row);
  switch (column) {
    case 1: return {std::string(r.FullName()), 0};
    case 2: return {{}, static_cast<std::int32_t>(r.qma.DATE)};
    case 3: return {{}, static_cast<std::int32_t>(r.qma.TIME)};
    case 4: return {{}, static_cast<std::int32_t>(r.qma.SIZE)};
    case 5: return {{}, r.qma.ATTRIB};
    case 6: return {{}, r.qma.MARCA};
    default: return {};
  }
}

void DirectoryListSource::ToggleMark(int row) {
  auto& mark = queue_.at(row).qma.MARCA;
  mark = mark == 1 ? 0 : 1;
}

}  // namespace ampgen
