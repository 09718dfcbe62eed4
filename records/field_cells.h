// A record field as it stands in a CSV cell, and back. Texts are the field's
// ISO-8859-1 bytes as UTF-8, without their trailing blanks; numbers are plain
// decimals with exactly the field's places ("0.522", "-1500000").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/layouts/record_layout.h"

namespace records {

std::string FieldToCell(const records::FieldSpec& field, std::span<const std::byte> record);
// The same, appended to `text`: for a line of many cells.
void AppendFieldCell(const records::FieldSpec& field, std::span<const std::byte> record, std::string& text);
// The value of a field that is no text, as the number its cell writes (the
// nearest double); not a number when the field is broken.
double FieldNumber(const records::FieldSpec& field, std::span<const std::byte> record);

// Stores the cell into the field of `record`. A cell the field cannot take
// leaves the record as it was and gives the reason, in words that name the
// value but not the line or the column (the caller knows those).
std::optional<std::string> CellToField(const records::FieldSpec& field, std::string_view cell,
                                       std::span<std::byte> record);

// The most bytes that the cell of a value the field takes can have: a
// text's characters in UTF-8, where an ISO-8859-1 character takes two bytes
// at most; a number's sign, digits and point. Leading zeros, which a number
// may have, are not counted.
std::size_t WidestCell(const records::FieldSpec& field);

// A plain decimal ("-12.5", "+3", "0.007") in units of its last place:
// nothing when the text is not one. `places` tells how many digits came
// after the point.
struct Decimal {
  std::int64_t unscaled = 0;
  int places = 0;
};
std::optional<Decimal> ParseDecimal(std::string_view text);

// `unscaled` in units of the `places`-th decimal place, written with exactly
// that many digits after the point.
std::string FormatDecimal(std::int64_t unscaled, int places);
void AppendDecimal(std::string& text, std::int64_t unscaled, int places);

}  // namespace records
