// Whether two sides of a benchmark came to the same outcome, read back
// without holding either whole: rows of SQLite tables, CSV files, tables on
// a server. Each says what differs first, or nothing when nothing does.
#pragma once

#include <string>

#include "bench/throwaway_server.h"

namespace bench {

// The rows of `a_select` on the SQLite file `a` against those of `b_select`
// on `b`, every column as text.
std::string SameRows(const std::string& a, const std::string& a_select, const std::string& b,
                     const std::string& b_select);

// The records of two CSV files, field by field: quoting that says the same
// thing counts as the same.
std::string SameCsvRecords(const std::string& a, const std::string& b);

// Two tables on the server (schema-qualified, quoted), as multisets of rows.
std::string SameServerRows(const ThrowawayServer& server, const std::string& a, const std::string& b);

}  // namespace bench
