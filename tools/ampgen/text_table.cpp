/*
 * Lays out a table in two stages: rows are measured as they come, then Fit settles which columns
 * stay, which titles they bear and how wide each is. Header and Line only apply that layout, so a
 * caller may render the rows kept in the table or print rows of its own one at a time. Measuring
 * must be over before Fit is called, since a layout does not follow cells measured later. Only one
 * column can shrink; the others keep their full width or are left out.
 */
#include "tools/ampgen/text_table.h"

#include <algorithm>

namespace ampgen::cli {

std::string CutToWidth(std::string_view utf8, std::size_t width) {
  if (DisplayWidth(utf8) <= width) return std::string(utf8);
  if (width == 0) return {};
  std::size_t at = 0;
  for (std::size_t kept = 0; at < utf8.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character: they are not counted, and the cut
    // never falls inside a character.
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) continue;
    // Stops at the start of character number `width`, which leaves the last place for the "…".
    // With width 5, "1,300,000" becomes "1,30…".
    if (kept++ == width - 1) break;
  }
  return std::string(utf8.substr(0, at)) + "…";
}

namespace {

// The narrowest a shrunk column gets, so that its texts still say something.
constexpr std::size_t kNarrowest = 8;

std::size_t LineWidth(const std::vector<std::size_t>& widths) {
  // Two blanks between neighbours and none at the ends: widths 13 and 9 make a line of 24. The
  // empty case is apart because size() - 1 would wrap around.
  std::size_t total = widths.empty() ? 0 : 2 * (widths.size() - 1);
  for (auto w : widths) total += w;
  return total;
}

}  // namespace

TextTable::TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {
  widest_cell_.resize(columns_.size());
  uniform_.resize(columns_.size());
}

void TextTable::AddRow(std::vector<std::string> cells) {
  MeasureRow(cells);
  rows_.push_back(std::move(cells));
}

// Only the first row can set a column's uniform text. A cell that differs, or a row too short to
// have one, clears it for good, because measured_ is no longer 0 afterwards.
void TextTable::MeasureRow(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i < cells.size()) widest_cell_[i] = std::max(widest_cell_[i], DisplayWidth(cells[i]));
    auto& uniform = uniform_[i];
    if (i >= cells.size()) uniform.reset();
    else if (measured_ == 0) uniform = cells[i];
    else if (uniform && *uniform != cells[i]) uniform.reset();
  }
  ++measured_;
}

const std::string& TextTable::Title(std::size_t column, bool short_titles) const {
  const Column& c = columns_[column];
  return short_titles && !c.short_title.empty() ? c.short_title : c.title;
}

std::vector<std::size_t> TextTable::Widths(const std::vector<std::size_t>& kept, std::size_t max_width, int shrink,
                                           bool narrowest, bool short_titles) const {
  std::vector<std::size_t> widths;
  // Staying at kept.size() means that nothing shrinks: `shrink` is -1, or its column has been left
  // out.
  std::size_t at = kept.size();  // where `shrink` is among the kept columns
  for (const std::size_t i : kept) {
    if (static_cast<int>(i) == shrink) at = widths.size();
    widths.push_back(std::max(widest_cell_[i], DisplayWidth(Title(i, short_titles))));
  }
  if (at == kept.size()) return widths;
  // The floor is 8 or the title's width if that is more, but not above the present width: a column
  // only 4 wide stays at 4 rather than being widened.
  const std::size_t least = std::min(widths[at], std::max(kNarrowest, DisplayWidth(Title(kept[at], short_titles))));
  if (narrowest) {
    widths[at] = least;
  } else if (const std::size_t total = LineWidth(widths); max_width > 0 && total > max_width) {
    const std::size_t over = total - max_width;
    // Compared before subtracting, as the sizes are unsigned. Columns of 19 and 9 make a line of
    // 30; for a limit of 20 the first gives up 10 and becomes 9. Where that would go below
    // `least`, the line stays too wide and Line cuts it.
    widths[at] = widths[at] > over && widths[at] - over > least ? widths[at] - over : least;
  }
  return widths;
}

bool TextTable::ColumnIsAll(std::size_t column, std::string_view text) const {
  // With no rows measured the answer is true for whatever text is asked about.
  if (measured_ == 0) return true;
  return column < uniform_.size() && uniform_[column] && *uniform_[column] == text;
}

// Whether columns must go is judged with the shrinking column at its narrowest; only the final
// widths give it back the room that remains.
TextTable::Layout TextTable::Fit(std::size_t max_width, int shrink,
                                 const std::vector<std::size_t>& may_leave_out) const {
  Layout layout;
  std::vector<bool> kept(columns_.size(), true);
  auto kept_columns = [&] {
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (kept[i]) columns.push_back(i);
    return columns;
  };
  // Leaves out as few columns as it takes, in the order given.
  auto leave_out = [&](bool short_titles) {
    // Each trial starts from all columns, so that the counts for long and short titles can be
    // compared.
    kept.assign(columns_.size(), true);
    std::size_t left_out = 0;
    auto fits = [&] {
      return max_width == 0 || LineWidth(Widths(kept_columns(), max_width, shrink, true, short_titles)) <= max_width;
    };
    for (std::size_t n = 0; n < may_leave_out.size() && !fits(); ++n) {
      const std::size_t column = may_leave_out[n];
      // A number out of range or given twice is passed over and not counted.
      if (column >= kept.size() || !kept[column]) continue;
      kept[column] = false;
      ++left_out;
    }
    return left_out;
  };
  // Shorter titles lose nothing that the cells say, but a table keeps its
  // words unless the short ones keep a column that the long ones cost, or
  // the table is too wide even with every column it may leave out gone.
  auto fits = [&](bool short_titles) {
    return max_width == 0 || LineWidth(Widths(kept_columns(), max_width, shrink, true, short_titles)) <= max_width;
  };
  const std::size_t with_long_titles = leave_out(false);
  // Must be asked before the trial with short titles, which changes `kept`.
  const bool long_titles_fit = fits(false);
  layout.short_titles = with_long_titles > 0 && (leave_out(true) < with_long_titles || !long_titles_fit);
  // The trial with short titles may have left its own choice in `kept`, so the one for long titles
  // is made again.
  if (!layout.short_titles) leave_out(false);
  layout.max_width = max_width;
  layout.columns = kept_columns();
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (!kept[i]) layout.left_out.push_back(columns_[i].title);
  layout.widths = Widths(layout.columns, max_width, shrink, false, layout.short_titles);
  return layout;
}

std::string TextTable::Line(const Layout& layout, const std::vector<std::string>& cells) const {
  std::string text;
  for (std::size_t k = 0; k < layout.columns.size(); ++k) {
    const std::size_t i = layout.columns[k];
    // A row with fewer cells than columns shows blanks in their place.
    const std::string cell = CutToWidth(i < cells.size() ? cells[i] : std::string(), layout.widths[k]);
    // The cell must be cut first: the subtraction is unsigned and would wrap for a cell wider than
    // its column.
    const std::string pad(layout.widths[k] - DisplayWidth(cell), ' ');
    if (k > 0) text += "  ";
    text += columns_[i].align == Align::kRight ? pad + cell : cell + pad;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // A terminal narrower than the columns that never give way still gets no
  // line wider than itself.
  if (layout.max_width > 0 && DisplayWidth(text) > layout.max_width) text = CutToWidth(text, layout.max_width);
  return text + "\n";
}

std::string TextTable::Header(const Layout& layout) const {
  std::vector<std::string> titles, rule(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) titles.push_back(Title(i, layout.short_titles));
  // Line looks cells up by their number in the table, not among the kept columns, so the rule is
  // filled in the same way.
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

// A piece wider than `width` is not cut but gets a line to itself. No pieces at all give a single
// "\n".
std::string Wrapped(const std::vector<std::string>& pieces, std::size_t width) {
  std::string out, line;
  for (const auto& piece : pieces) {
    if (line.empty()) {
      line = piece;
    } else if (width > 0 && DisplayWidth(line) + 1 + DisplayWidth(piece) > width) {
      out += line + "\n";
      // The indent is part of the line, so it counts towards the width when the next piece is
      // tried.
      line = "  " + piece;
    } else {
      line += " " + piece;
    }
  }
  return out + line + "\n";
}

}  // namespace ampgen::cli
