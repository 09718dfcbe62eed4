// The record files on a PostgreSQL server. A data place is a schema of the
// database and a record file is a table of that schema, named as the file,
// with one column per field and a sequence column where the stored key
// admits equal values. The catalog table ampgen.record_files says which
// tables are record files: their layout, format version, creation and last
// modification.
//
// Texts are stored as UTF-8 without their trailing blanks under the "C"
// collation, which orders them by code point, and so exactly as the
// blank-padded ISO-8859-1 fields order (no stored text holds a control
// character or ends in a blank). Decimals are exact numerics.
//
// A writer's transaction holds the lock of its file's catalog row until it
// ends, so that writers of one file take turns; readers read the last
// committed state and never wait.
#pragma once

#include <memory>

#include "records/store_backend.h"

namespace records {

std::unique_ptr<StoreBackend> MakePostgresBackend(const RecordLayout& layout, const RecordCodec& codec);

}  // namespace records
