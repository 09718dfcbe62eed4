#include "records/sqlite/row_values.h"

#include <string_view>

namespace records {

void RowValues(sqlite3_stmt* stmt, const RecordCodec& codec, std::span<ColumnValue> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const FieldSpec& f = *codec.field(i).spec;
    const int column = static_cast<int>(i);
    ColumnValue& v = out[i];
    if (f.kind == FieldKind::kText) {
      // The text as it stands in the page: asked for as text, SQLite would
      // copy it only to give it a terminator.
      const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      v.type = ColumnValue::Type::kText;
      v.text = std::string_view(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    } else if (f.kind == FieldKind::kPacked && f.places > 0) {
      v.type = ColumnValue::Type::kReal;
      v.real = sqlite3_column_double(stmt, column);
    } else {
      v.type = ColumnValue::Type::kInteger;
      v.integer = sqlite3_column_int64(stmt, column);
    }
  }
}

}  // namespace records
