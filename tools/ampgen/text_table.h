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
  std::string Render() const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// The characters of a UTF-8 text, which is what a terminal gives a column to
// each of for the letters of ISO-8859-1.
std::size_t DisplayWidth(std::string_view utf8);

// 1500000 as "1,500,000".
std::string GroupedDigits(std::int64_t value);

}  // namespace ampgen::cli
