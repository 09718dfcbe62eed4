// The record files on SQLite: one database per file, with one table named
// after the layout and one column per field, plus a sequence column where
// the stored key admits equal values.
//
// Texts are stored as UTF-8 without their trailing blanks, under SQLite's
// RTRIM collation, which orders them exactly as the blank-padded fields
// order. Records are kept in the order of the layout's stored key (a table
// without row ids, whose primary key is that key), so reading by it is
// sequential.
//
// A merge inside a transaction may write a new file beside the comparison
// file, which lands whole at Commit, and a whole input file may go from its
// table into the comparison file's without its records passing through the
// buffers; both only where the outcome is that of the records one by one.
#pragma once

#include <memory>

#include "records/store_backend.h"

namespace records {

std::unique_ptr<StoreBackend> MakeSqliteBackend(const RecordLayout& layout, const RecordCodec& codec);

}  // namespace records
