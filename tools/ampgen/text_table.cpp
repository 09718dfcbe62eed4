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

namespace {

// The narrowest a shrunk column gets, so that its texts still say something.
constexpr std::size_t kNarrowest = 8;

std::size_t LineWidth(const std::vector<std::size_t>& widths) {
  std::size_t total = widths.empty() ? 0 : 2 * (widths.size() - 1);
  for (auto w : widths) total += w;
  return total;
}

}  // namespace

std::vector<std::size_t> TextTable::Widths(std::size_t max_width, int shrink, bool narrowest) const {
  std::vector<std::size_t> widths;
  for (const auto& c : columns_) widths.push_back(DisplayWidth(c.title));
  for (const auto& row : rows_)
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  const auto column = static_cast<std::size_t>(shrink);
  if (shrink < 0 || column >= widths.size()) return widths;
  const std::size_t least = std::min(widths[column], std::max(kNarrowest, DisplayWidth(columns_[column].title)));
  if (narrowest) {
    widths[column] = least;
  } else if (const std::size_t total = LineWidth(widths); max_width > 0 && total > max_width) {
    const std::size_t over = total - max_width;
    widths[column] = widths[column] > over && widths[column] - over > least ? widths[column] - over : least;
  }
  return widths;
}

bool TextTable::ColumnIsAll(std::size_t column, std::string_view text) const {
  return std::all_of(rows_.begin(), rows_.end(),
                     [&](const auto& row) { return column < row.size() && row[column] == text; });
}

TextTable::Fitted TextTable::RenderFitting(std::size_t max_width, int shrink,
                                           const std::vector<std::size_t>& may_leave_out) const {
  std::vector<bool> kept(columns_.size(), true);
  if (max_width > 0) {
    const std::vector<std::size_t> narrowest = Widths(max_width, shrink, true);
    auto fits = [&] {
      std::vector<std::size_t> widths;
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (kept[i]) widths.push_back(narrowest[i]);
      return LineWidth(widths) <= max_width;
    };
    for (std::size_t n = 0; n < may_leave_out.size() && !fits(); ++n)
      if (may_leave_out[n] < kept.size()) kept[may_leave_out[n]] = false;
  }
  Fitted fitted;
  std::vector<Column> columns;
  int kept_shrink = -1;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!kept[i]) {
      fitted.left_out.push_back(columns_[i].title);
      continue;
    }
    if (static_cast<int>(i) == shrink) kept_shrink = static_cast<int>(columns.size());
    columns.push_back(columns_[i]);
  }
  TextTable table(std::move(columns));
  for (const auto& row : rows_) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < row.size() && i < kept.size(); ++i)
      if (kept[i]) cells.push_back(row[i]);
    table.AddRow(std::move(cells));
  }
  fitted.text = table.Render(max_width, kept_shrink);
  return fitted;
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

std::string TextTable::Render(std::size_t max_width, int shrink) const {
  const std::vector<std::size_t> widths = Widths(max_width, shrink, false);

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
