#include "tools/ampgen/text_table.h"

#include <algorithm>

namespace ampgen::cli {

std::string CutToWidth(std::string_view utf8, std::size_t width) {
  if (DisplayWidth(utf8) <= width) return std::string(utf8);
  if (width == 0) return {};
  std::size_t at = 0;
  for (std::size_t kept = 0; at < utf8.size(); ++at) {
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) continue;
    if (kept++ == width - 1) break;
  }
  return std::string(utf8.substr(0, at)) + "…";
}

namespace {

// The narrowest a shrunk column gets, so that its texts still say something.
constexpr std::size_t kNarrowest = 8;

std::size_t LineWidth(const std::vector<std::size_t>& widths) {
  std::size_t total = widths.empty() ? 0 : 2 * (widths.size() - 1);
  for (auto w : widths) total += w;
  return total;
}

}  // namespace

TextTable::TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {
  for (const auto& c : columns_) widest_.push_back(DisplayWidth(c.title));
  uniform_.resize(columns_.size());
}

void TextTable::AddRow(std::vector<std::string> cells) {
  MeasureRow(cells);
  rows_.push_back(std::move(cells));
}

void TextTable::MeasureRow(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i < cells.size()) widest_[i] = std::max(widest_[i], DisplayWidth(cells[i]));
    auto& uniform = uniform_[i];
    if (i >= cells.size())
      uniform.reset();
    else if (measured_ == 0)
      uniform = cells[i];
    else if (uniform && *uniform != cells[i])
      uniform.reset();
  }
  ++measured_;
}

std::vector<std::size_t> TextTable::Widths(const std::vector<std::size_t>& kept, std::size_t max_width, int shrink,
                                           bool narrowest) const {
  std::vector<std::size_t> widths;
  std::size_t at = kept.size();  // where `shrink` is among the kept columns
  for (const std::size_t i : kept) {
    if (static_cast<int>(i) == shrink) at = widths.size();
    widths.push_back(widest_[i]);
  }
  if (at == kept.size()) return widths;
  const std::size_t least = std::min(widths[at], std::max(kNarrowest, DisplayWidth(columns_[kept[at]].title)));
  if (narrowest) {
    widths[at] = least;
  } else if (const std::size_t total = LineWidth(widths); max_width > 0 && total > max_width) {
    const std::size_t over = total - max_width;
    widths[at] = widths[at] > over && widths[at] - over > least ? widths[at] - over : least;
  }
  return widths;
}

bool TextTable::ColumnIsAll(std::size_t column, std::string_view text) const {
  if (measured_ == 0) return true;
  return column < uniform_.size() && uniform_[column] && *uniform_[column] == text;
}

TextTable::Layout TextTable::Fit(std::size_t max_width, int shrink,
                                 const std::vector<std::size_t>& may_leave_out) const {
  std::vector<std::size_t> all(columns_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<bool> kept(columns_.size(), true);
  if (max_width > 0) {
    const std::vector<std::size_t> narrowest = Widths(all, max_width, shrink, true);
    auto fits = [&] {
      std::vector<std::size_t> widths;
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (kept[i]) widths.push_back(narrowest[i]);
      return LineWidth(widths) <= max_width;
    };
    for (std::size_t n = 0; n < may_leave_out.size() && !fits(); ++n)
      if (may_leave_out[n] < kept.size()) kept[may_leave_out[n]] = false;
  }
  Layout layout;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (kept[i])
      layout.columns.push_back(i);
    else
      layout.left_out.push_back(columns_[i].title);
  }
  layout.widths = Widths(layout.columns, max_width, shrink, false);
  return layout;
}

std::string TextTable::Line(const Layout& layout, const std::vector<std::string>& cells) const {
  std::string text;
  for (std::size_t k = 0; k < layout.columns.size(); ++k) {
    const std::size_t i = layout.columns[k];
    const std::string cell = CutToWidth(i < cells.size() ? cells[i] : std::string(), layout.widths[k]);
    const std::string pad(layout.widths[k] - DisplayWidth(cell), ' ');
    if (k > 0) text += "  ";
    text += columns_[i].align == Align::kRight ? pad + cell : cell + pad;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "\n";
}

std::string TextTable::Header(const Layout& layout) const {
  std::vector<std::string> titles, rule(columns_.size());
  for (const auto& c : columns_) titles.push_back(c.title);
  for (std::size_t k = 0; k < layout.columns.size(); ++k) rule[layout.columns[k]] = std::string(layout.widths[k], '-');
  return Line(layout, titles) + Line(layout, rule);
}

TextTable::Fitted TextTable::RenderFitting(std::size_t max_width, int shrink,
                                           const std::vector<std::size_t>& may_leave_out) const {
  const Layout layout = Fit(max_width, shrink, may_leave_out);
  Fitted fitted{Header(layout), layout.left_out};
  for (const auto& row : rows_) fitted.text += Line(layout, row);
  return fitted;
}

std::string TextTable::Render(std::size_t max_width, int shrink) const {
  return RenderFitting(max_width, shrink, {}).text;
}

std::string Wrapped(const std::vector<std::string>& pieces, std::size_t width) {
  std::string out, line;
  for (const auto& piece : pieces) {
    if (line.empty()) {
      line = piece;
    } else if (width > 0 && DisplayWidth(line) + 1 + DisplayWidth(piece) > width) {
      out += line + "\n";
      line = "  " + piece;
    } else {
      line += " " + piece;
    }
  }
  return out + line + "\n";
}

}  // namespace ampgen::cli
