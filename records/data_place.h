// A data place: a directory, or a place on a PostgreSQL server
// (postgres/name.h). What callers need to know of one without knowing which
// it is: whether it is there, which record files it lists, whether a record
// file exists, and which layout a record file has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/listing/directory_listing.h"
#include "records/layouts/record_layout.h"
#include "records/status.h"

namespace records {

// Whether the place (with or without its trailing "/") can be reached: a
// directory that exists, or a server that answers. A place on a server is
// made by the first record file written into it.
Status CheckPlace(std::string_view place);

// The entries of the mask's place that match its pattern, as the directory
// listing gives them (platform/listing/directory_listing.h). On a server
// these are its record files, with the time of their last change, their
// stored size in bytes as the server reports it, and the read-only
// attribute when the role may not write them.
std::vector<platform::ListedEntry> ListPlace(std::string_view mask, std::uint8_t include);

// Whether two places, each with its trailing "/", are one: the same name,
// or the same directory by another path.
bool SamePlace(const std::string& a, const std::string& b);

// Whether anything (a record file or not) goes by the name.
bool NameTaken(const std::string& name);
// The same, or why it cannot be known (a server that does not answer). A
// path that cannot be looked at counts as taken: opening it says why.
Status FindName(const std::string& name, bool& taken);

// The layout of the record file of that name, or why there is none.
Status LayoutOfFile(const std::string& name, const RecordLayout*& layout);
// The same, and how many records the file holds.
Status LayoutAndCountOfFile(const std::string& name, const RecordLayout*& layout, std::int32_t& count);

// Puts a record file written under a temporary name in the place in one
// step: under its own name, over the file already there only when `replace`
// says so. Both names are in the same place.
Status MoveRecordFile(const std::string& from, const std::string& to, bool replace);

}  // namespace records
