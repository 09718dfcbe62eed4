// A table of text for a terminal: columns as wide as their widest cell,
// counted in characters (UTF-8), two blanks apart, under a header and a rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ampgen::cli {

class TextTable {
 public:
  enum class Align { kLeft, kRight };
  struct Column {
    std::string title;
    Align align;
  };
  explicit TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}
  void AddRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  // Lines of at most `max_width` characters (0: any) where narrowing the
  // column `shrink` (its texts cut with "…", down to a few characters) is
  // enough; the other columns keep their width.
  std::string Render(std::size_t max_width = 0, int shrink = -1) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// The characters of a UTF-8 text, which is what a terminal gives a column to
// each of for the letters of ISO-8859-1.
std::size_t DisplayWidth(std::string_view utf8);

// The first `width` characters of a UTF-8 text, its last one "…" when cut.
std::string CutToWidth(std::string_view utf8, std::size_t width);

// 1500000 as "1,500,000".
std::string GroupedDigits(std::int64_t value);

}  // namespace ampgen::cli
