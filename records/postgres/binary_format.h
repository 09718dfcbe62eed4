// Column values in PostgreSQL's binary format, the form a merge's rows and
// a new file's records take through a binary COPY: the client packs them
// without printing a number, and the server takes them without parsing one.
//
// Each field's column type follows from its kind (backend.cpp
// defines the columns): texts are `text` (UTF-8 as it stands), packed
// decimals `bigint` or, with places, `numeric`, longs `integer` and bytes
// `smallint`.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/layouts/record_layout.h"
#include "records/record_codec.h"

namespace records {

// The bytes that open a binary COPY, before its flags and the length of its
// header extension.
inline constexpr std::string_view kBinaryCopySignature{"PGCOPY\n\377\r\n\0", 11};

// The signature, flags and header extension that open a binary COPY, and
// the field count of -1 that ends it.
void AppendBinaryCopyHeader(std::string& out);
void AppendBinaryCopyTrailer(std::string& out);

// A row's field count, as it opens the row.
void AppendBinaryFieldCount(std::string& out, int fields);
// A value with its length in front, as a row of a binary COPY holds it.
void AppendBinaryValue(std::string& out, const FieldSpec& field, const ColumnValue& v);
void AppendBinaryBigint(std::string& out, std::int64_t n);

// Every row of a whole binary COPY stream, header to trailer, handed to
// `row` as its fields' bytes without their lengths; false when the bytes are
// not such a stream, a field is null, or `row` returns false.
bool ForEachBinaryCopyRow(std::string_view stream, const std::function<bool(std::span<const std::string_view>)>& row);

// The value of a field of that kind from its binary form (without its
// length); false when the bytes are not such a value. Texts point at `data`.
bool ReadBinaryValue(const FieldSpec& field, const char* data, int length, ColumnValue& out);

// The signed number of `bytes` bytes (1 to 8) at `data`, most significant
// first, as the binary format writes its integers.
std::int64_t BinaryInteger(const char* data, int bytes);

// Orders two values of a field as the server's columns do: texts byte by
// byte (the "C" collation), numbers by their value.
int CompareColumnValues(const ColumnValue& a, const ColumnValue& b);

}  // namespace records
