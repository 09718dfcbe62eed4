// A table of text for a terminal: columns as wide as their widest cell,
// counted in characters (UTF-8), two blanks apart, under a header and a rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text_width.h"

namespace ampgen::cli {

class TextTable {
 public:
  enum class Align { kLeft, kRight };
  struct Column {
    std::string title;
    Align align;
    // A shorter title for a column whose cells are narrower than its title,
    // taken where the long titles would cost a column of the table.
    std::string short_title = {};
  };
  explicit TextTable(std::vector<Column> columns);

  // A row kept in the table, for Render and RenderFitting.
  void AddRow(std::vector<std::string> cells);
  // A row only measured: its cells widen their columns, and it is printed
  // later with Line. A table of many rows is measured in one reading of them
  // and printed in another, so that it never holds them all.
  void MeasureRow(const std::vector<std::string>& cells);

  // Lines of at most `max_width` characters (0: any) where narrowing the
  // column `shrink` (its texts cut with "…", down to a few characters) is
  // enough; the other columns keep their width.
  std::string Render(std::size_t max_width = 0, int shrink = -1) const;

  // The table in lines of at most `max_width` characters (0: any), with the
  // columns `may_leave_out` given up in that order, as few as it takes once
  // `shrink` is at its narrowest and the columns have taken their short
  // titles. What was given up is said, not hidden.
  struct Fitted {
    std::string text;
    std::vector<std::string> left_out;  // the titles, in the table's order
  };
  Fitted RenderFitting(std::size_t max_width, int shrink, const std::vector<std::size_t>& may_leave_out) const;

  // The same fitting for the rows measured, printed one at a time: the
  // columns kept and their widths.
  struct Layout {
    std::vector<std::size_t> columns;   // the kept ones, in the table's order
    std::vector<std::size_t> widths;    // of each kept column
    std::vector<std::string> left_out;  // their long titles
    bool short_titles = false;
    std::size_t max_width = 0;  // a line is cut at it (0: never)
  };
  Layout Fit(std::size_t max_width, int shrink, const std::vector<std::size_t>& may_leave_out) const;
  std::string Header(const Layout& layout) const;  // the titles and the rule under them
  std::string Line(const Layout& layout, const std::vector<std::string>& cells) const;

  // Whether every cell of the column, of the rows kept or measured, is `text`.
  bool ColumnIsAll(std::size_t column, std::string_view text) const;

 private:
  const std::string& Title(std::size_t column, bool short_titles) const;
  // The widths of `kept`: the widest cell or title of each, with `shrink` at
  // its narrowest or narrowed to fit `max_width`.
  std::vector<std::size_t> Widths(const std::vector<std::size_t>& kept, std::size_t max_width, int shrink,
                                  bool narrowest, bool short_titles) const;
  std::vector<Column> columns_;
  std::vector<std::size_t> widest_cell_;  // per column, of every cell
  // Per column the text of every cell so far, or nothing once two differ.
  std::vector<std::optional<std::string>> uniform_;
  std::size_t measured_ = 0;
  std::vector<std::vector<std::string>> rows_;  // those added
};

using platform::DisplayWidth;

// The first `width` characters of a UTF-8 text, its last one "…" when cut.
std::string CutToWidth(std::string_view utf8, std::size_t width);

// The pieces of a text, a blank apart, in lines of at most `width`
// characters (0: one line) where no piece is wider; a line breaks only
// between pieces, so that "Contr. prev." stays whole. The lines after the
// first are indented by two; each ends in "\n".
std::string Wrapped(const std::vector<std::string>& pieces, std::size_t width);

using platform::GroupedDigits;

}  // namespace ampgen::cli
