// The pieces of SQL that both backends make of a layout's columns. Field
// names are the layout's own (letters, digits and "_"), so quoting them is
// enough to make them identifiers.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "records/layouts/record_layout.h"

namespace records {

// "NAME": an identifier in double quotes.
std::string Quoted(std::string_view identifier);
// "A", "B": the fields' columns, in the order given.
std::string ColumnList(const RecordLayout& layout, std::span<const std::size_t> fields);
// Every field's column, in the layout's order.
std::string AllColumns(const RecordLayout& layout);
// "A" = $3 AND "B" = $4: the fields equal to parameters numbered from
// `first_parameter`, or to anonymous ones ("A" = ? AND "B" = ?) when it is 0.
std::string EqualityList(const RecordLayout& layout, std::span<const std::size_t> fields, int first_parameter);

}  // namespace records
