#include "tools/ampgen/text_table.h"

#include <algorithm>

namespace ampgen::cli {

std::size_t DisplayWidth(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string GroupedDigits(std::int64_t value) {
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return negative ? "-" + digits : digits;
}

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

std::string TextTable::Render(std::size_t max_width, int shrink) const {
  // The narrowest a shrunk column gets, so that its texts still say something.
  constexpr std::size_t kNarrowest = 8;
  std::vector<std::size_t> widths;
  for (const auto& c : columns_) widths.push_back(DisplayWidth(c.title));
  for (const auto& row : rows_)
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  const auto column = static_cast<std::size_t>(shrink);
  if (max_width > 0 && shrink >= 0 && column < widths.size()) {
    std::size_t total = 2 * (widths.size() - 1);
    for (auto w : widths) total += w;
    if (total > max_width) {
      const std::size_t over = total - max_width;
      const std::size_t narrowest = std::min(widths[column], std::max(kNarrowest, DisplayWidth(columns_[column].title)));
      widths[column] = widths[column] > over && widths[column] - over > narrowest ? widths[column] - over : narrowest;
    }
  }

  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const std::string cell = CutToWidth(i < cells.size() ? cells[i] : std::string(), widths[i]);
      const std::string pad(widths[i] - DisplayWidth(cell), ' ');
      if (i > 0) text += "  ";
      text += columns_[i].align == Align::kRight ? pad + cell : cell + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  std::vector<std::string> titles;
  for (const auto& c : columns_) titles.push_back(c.title);
  line(titles);
  std::vector<std::string> rule;
  for (auto w : widths) rule.emplace_back(w, '-');
  line(rule);
  for (const auto& row : rows_) line(row);
  return out;
}

}  // namespace ampgen::cli
