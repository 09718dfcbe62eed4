/*
 * Joins a layout's quoted field names into column lists and equality conditions for SQL
 * statements; with no fields the result is empty.
 */
#include "records/sql_columns.h"

namespace records {

std::string Quoted(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }

std::string ColumnList(const RecordLayout& layout, std::span<const std::size_t> fields) {
  std::string s;
  for (auto i : fields) {
    if (!s.empty()) s += ", ";
    s += Quoted(layout.fields[i].name);
  }
  return s;
}

std::string AllColumns(const RecordLayout& layout) {
  std::string s;
  for (const auto& f : layout.fields) {
    if (!s.empty()) s += ", ";
    s += Quoted(f.name);
  }
  return s;
}

std::string EqualityList(const RecordLayout& layout, std::span<const std::size_t> fields, int first_parameter) {
  std::string s;
  int p = first_parameter;
  for (auto i : fields) {
    if (!s.empty()) s += " AND ";
    // `p` advances only in the numbered form. Anonymous parameters go by position, so their values
    // must be bound in the order of `fields`.
    s += Quoted(layout.fields[i].name) + (first_parameter == 0 ? " = ?" : " = $" + std::to_string(p++));
  }
  return s;
}

}  // namespace records
