// A statement's row as column values, one per field of a layout, for a
// table as the store makes it: a strict one, whose columns hold values of
// their field's type only, with its texts in UTF-8.
#pragma once

#include <sqlite3.h>

#include <span>

#include "records/record_codec.h"

namespace records {

// Column `column` of the row in hand as a value of field `f`; `utf8` says
// the file keeps its texts in UTF-8, so that they may be taken as stored.
ColumnValue StatementColumn(sqlite3_stmt* stmt, int column, const FieldSpec& f, bool utf8);

// The first columns of the row in hand, where the statement keeps them
// until its next step.
void RowValues(sqlite3_stmt* stmt, const RecordCodec& codec, std::span<ColumnValue> out);

}  // namespace records
