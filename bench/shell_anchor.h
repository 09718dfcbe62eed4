// What a user who knows SQL types into the sqlite3 shell to do by hand what
// a command of ampgen does, on the very same files.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The shell as a user runs it: its defaults (a rollback journal, no
// PRAGMA), whatever a ~/.sqliterc would say, `options` before the file.
std::vector<std::string> Shell(const std::string& file, const std::vector<std::string>& options,
                               const std::vector<std::string>& commands);

// An input file merged into the comparison file: ATTACH, then one INSERT ...
// SELECT ... ON CONFLICT DO UPDATE, its one transaction. The previous format
// takes its company and branch from the file's name, as the module does.
std::vector<std::string> MergeCommands(const std::string& input, bool previous);

// One query giving the rows of `ampgen report --csv`, for `sqlite3 -csv
// -header`: the totals per period and company, then the rows of each kind,
// a filtered scan each.
std::string ReportCsvQuery();

// The query giving the rows of `ampgen export` of a current-format file:
// every field but the sequence, the decimals with their places.
std::string ExportQuery();

// The query giving the same as ExportQuery with the sequence last, for the
// CSV that `.import` takes into the project's own table.
std::string ImportCsvQuery();

// The current-format file's own table and indexes, as the project makes
// them (WITHOUT ROWID, its sequence in its key), for `.import`.
void MakeImportTable(const std::string& project_file, const std::string& db_path);

// Every field of the comparison file's rows, in key order, texts without
// trailing blanks; and of the current format's, in key order and then
// `then` (the sequence, or the row id where there is none).
std::string ComparisonRowsSelect();
std::string CurrentRowsSelect(const std::string& then);

}  // namespace bench
