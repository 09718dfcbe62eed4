/*
 * Presents the queue of directory entries to the window's list as cells, marks, tooltips and a
 * text for an empty list. Rows and columns count from 1. Listed must be called after the queue is
 * refilled: it records the mask and the reason for a missing place, and starts the reading of the
 * descriptions that RowTip looks up by position.
 */
#include "window/directory_list_source.h"

#include <utility>
#include <vector>

#include "records/data_place.h"
#include "records/layouts/text_field.h"

namespace ampgen {
namespace {

constexpr std::string_view kComparisonFile = "AMP.dat";

}  // namespace

std::string DirectoryPartOf(std::string_view mask) {
  const auto last = mask.rfind('/');
  // The slash stays on, so that Listed can append a name directly: "/d/" and "amn01002.dat".
  return last == std::string_view::npos ? std::string() : std::string(mask.substr(0, last + 1));
}

toolkit::ListSource::Cell DirectoryListSource::CellAt(int row, int column) const {
  // Reading must not count as a change of the row, or every paint of the
  // list would make the next redisplay paint it again.
  const records::DirectoryRow& r = std::as_const(queue_).at(row);
  switch (column) {
    case 1:
      return {std::string(r.FullName()), 0};
    case 2:
      return {{}, static_cast<std::int32_t>(r.qma.DATE)};
    case 3:
      return {{}, static_cast<std::int32_t>(r.qma.TIME)};
    case 4:
      return {{}, static_cast<std::int32_t>(r.qma.SIZE)};
    case 5:
      return {{}, r.qma.ATTRIB};
    case 6:
      return {{}, r.qma.MARCA};
    default:
      return {};
  }
}

bool DirectoryListSource::Marked(int row) const { return std::as_const(queue_).at(row).qma.MARCA == 1; }

bool DirectoryListSource::Markable(int row) const {
  // Case counts here: "amp.dat" would take a mark.
  return !(listed_in_data_directory_ && std::as_const(queue_).at(row).FullName() == kComparisonFile);
}

std::string DirectoryListSource::RowTip(int row) const {
  if (!Markable(row)) return "Archivo de comparación: aquí se juntan los archivos marcados; no se puede marcar.";
  // Listed passes the names in row order, so row 1 is position 0.
  return descriptions_.Of(static_cast<std::size_t>(row - 1)).value_or("Leyendo el archivo…");
}

std::string DirectoryListSource::EmptyText() const {
  if (!listed_mask_) return "Intro en \"Seleccionar Path\" lista los archivos";
  if (!place_missing_.empty()) return place_missing_;
  return "Ningún archivo coincide con " + *listed_mask_;
}

void DirectoryListSource::Listed(std::string place_missing) {
  // A copy, as mask_ refers to a buffer that can change before the next listing.
  listed_mask_ = records::ZView(mask_);
  place_missing_ = std::move(place_missing);
  const std::string directory(records::TrimTrailingBlanks(DirectoryPartOf(*listed_mask_)));
  listed_in_data_directory_ =
      records::SamePlace(directory, std::string(records::TrimTrailingBlanks(records::ZView(data_directory_))));
  std::vector<std::string> names;
  for (int i = 1; i <= queue_.Records(); ++i)
    names.push_back(directory + std::string(std::as_const(queue_).at(i).FullName()));
  descriptions_.Describe(std::move(names));
}

void DirectoryListSource::ToggleMark(int row) {
  if (!Markable(row)) return;
  auto& mark = queue_.at(row).qma.MARCA;
  // Exactly 1 counts as marked, as in Marked: a mark of 2 becomes 1, not 0.
  mark = mark == 1 ? 0 : 1;
}

}  // namespace ampgen
