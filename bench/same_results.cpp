/*
 * Compares two outcomes and answers with a string: empty when they agree, otherwise what differs
 * or why the comparison could not be made. SQLite rows and CSV records are walked in step, one
 * from each side at a time, so both sides have to arrive in the same order. Server tables are
 * compared inside the server by one counting query, where order plays no part.
 */
#include "bench/same_results.h"

#include <sqlite3.h>

#include <vector>

#include "tools/ampgen/csv.h"

namespace bench {
namespace {

struct Reading {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // The statement goes first: sqlite3_close refuses a connection that still has one open. Both
  // calls accept null, so a failed Open needs no cleanup of its own.
  ~Reading() {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  std::string Open(const std::string& path, const std::string& select) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return path + ": " + sqlite3_errmsg(db);
    return "";
  }
  // The next row's columns joined by '|'; false after the last.
  bool Next(std::string& row) {
    if (sqlite3_step(stmt) != SQLITE_ROW) return false;
    row.clear();
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      // A std::string cannot be built from a null pointer; the word NULL also keeps a missing
      // value apart from an empty text.
      row += (c == 0 ? "" : "|") + std::string(text == nullptr ? "NULL" : text);
    }
    return true;
  }
};

}  // namespace

std::string SameRows(const std::string& a, const std::string& a_select, const std::string& b,
                     const std::string& b_select) {
  Reading ra, rb;
  if (auto failed = ra.Open(a, a_select); !failed.empty()) return failed;
  if (auto failed = rb.Open(b, b_select); !failed.empty()) return failed;
  std::string row_a, row_b;
  for (long long n = 1;; ++n) {
    const bool more_a = ra.Next(row_a), more_b = rb.Next(row_b);
    if (!more_a && !more_b) return "";
    // Exactly one side has ended here. With three rows in `a` and two in `b`, this answers "row 3
    // only in" and the path of `a`.
    if (more_a != more_b) return "row " + std::to_string(n) + " only in " + (more_a ? a : b);
    if (row_a != row_b) return "row " + std::to_string(n) + ": " + row_a + " against " + row_b;
  }
}

std::string SameCsvRecords(const std::string& a, const std::string& b) {
  ampgen::cli::CsvFileReader ca, cb;
  if (auto failed = ca.Open(a)) return a + ": " + *failed;
  if (auto failed = cb.Open(b)) return b + ": " + *failed;
  using Result = ampgen::cli::CsvReader::Result;
  ampgen::cli::CsvRecord ra, rb;
  for (long long n = 1;; ++n) {
    const Result next_a = ca.Next(ra), next_b = cb.Next(rb);
    // Errors are tested before ends; otherwise a read error opposite a finished file would pass
    // for a surplus record.
    if (next_a == Result::kError) return a + ": " + ca.error();
    if (next_b == Result::kError) return b + ": " + cb.error();
    if (next_a == Result::kEnd && next_b == Result::kEnd) return "";
    if (next_a != next_b) return "record " + std::to_string(n) + " only in " + (next_a == Result::kRecord ? a : b);
    // Fields are compared one by one and joined only for the message, so a '|' inside a field
    // cannot make different records look equal.
    if (ra.fields != rb.fields) {
      std::string line_a, line_b;
      for (const auto& f : ra.fields) line_a += f + "|";
      for (const auto& f : rb.fields) line_b += f + "|";
      return "record " + std::to_string(n) + ": " + line_a + " against " + line_b;
    }
  }
}

std::string SameServerRows(const ThrowawayServer& server, const std::string& a, const std::string& b) {
  bool ok = false;
  // EXCEPT ALL respects duplicates: a row held three times in `a` and twice in `b` leaves one.
  const std::string counts = Psql(server,
                                  "SELECT (SELECT count(*) FROM " + a + "), (SELECT count(*) FROM " + b +
                                      "), (SELECT count(*) FROM (TABLE " + a + " EXCEPT ALL TABLE " + b +
                                      ") d), (SELECT count(*) FROM (TABLE " + b + " EXCEPT ALL TABLE " + a + ") d)",
                                  ok);
  if (!ok) return "the tables cannot be compared";
  // Rows of each, then rows of each that the other lacks.
  std::vector<std::string> n;
  // "3|3|0|0" and a newline give four pieces; the closing newline adds no fifth, as `at` has then
  // reached the end.
  for (std::size_t at = 0; at < counts.size();) {
    const std::size_t end = counts.find_first_of("|\n", at);
    n.push_back(counts.substr(at, end - at));
    at = end == std::string::npos ? end : end + 1;
  }
  if (n.size() != 4 || n[0] != n[1] || n[2] != "0" || n[3] != "0") return "rows of each, then of each only: " + counts;
  return "";
}

}  // namespace bench
