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

bool DirectoryListSource::Marked(int row) const { return std::as_const(queue_).at(row).qma.MARCA == 1; }

std::string DirectoryListSource::EmptyText() const {
  if (!listed_mask_) return "Intro en \"Seleccionar Path\" lista los archivos";
  return "Ningún archivo coincide con " + *listed_mask_;
}

void DirectoryListSource::ToggleMark(int row) {
  auto& mark = queue_.at(row).qma.MARCA;
  mark = mark == 1 ? 0 : 1;
}

}  // namespace ampgen
