#include "records/sqlite/row_values.h"

#include <string_view>

namespace records {

ColumnValue StatementColumn(sqlite3_stmt* stmt, int column, const FieldSpec& f, bool utf8) {
  ColumnValue v;
  if (f.kind == FieldKind::kText) {
    // In a UTF-8 file, the text as it stands in the page: asked for as
    // text, SQLite would copy it only to give it a terminator.
    const void* text = utf8 ? sqlite3_column_blob(stmt, column) : sqlite3_column_text(stmt, column);
    v.type = ColumnValue::Type::kText;
    v.text = std::string_view(text == nullptr ? "" : static_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  } else if (f.kind == FieldKind::kPacked && f.places > 0) {
    v.type = ColumnValue::Type::kReal;
    v.real = sqlite3_column_double(stmt, column);
  } else {
    v.type = ColumnValue::Type::kInteger;
    v.integer = sqlite3_column_int64(stmt, column);
  }
  return v;
}

void RowValues(sqlite3_stmt* stmt, const RecordCodec& codec, std::span<ColumnValue> out) {
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = StatementColumn(stmt, static_cast<int>(i), *codec.field(i).spec, true);
}

}  // namespace records
