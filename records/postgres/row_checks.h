// What a record file's table on a server is made of, in SQL: the type of
// each field's column, and the condition under which a row of the table
// reads back into a record, with every check of the record codec, so that
// the server can tell whether a whole table would read without a row of it
// leaving the server.
#pragma once

#include <string>
#include <string_view>

#include "records/layouts/record_layout.h"
#include "records/record_codec.h"

namespace records {

// The column's type as the server names it (format_type): "text",
// "bigint", "numeric(7,3)", "integer", "smallint".
std::string ServerColumnType(const FieldSpec& field);

// A condition on the row `alias` of a table of the codec's layout, made
// only of the layout's own column names: true exactly when the codec
// decodes the row (ISO-8859-1 texts without control characters that fit
// their fields, trailing blanks aside, and numbers that fit theirs), for a
// table whose columns have the types above.
std::string ReadsBackCondition(const RecordCodec& codec, std::string_view alias);

}  // namespace records
