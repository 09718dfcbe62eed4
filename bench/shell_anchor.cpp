/*
 * Builds the sqlite3 command lines and the SQL that do by hand what ampgen does, and the SELECTs
 * used to compare the results. Most functions only return text for the caller to run;
 * MakeImportTable opens databases itself. The export and comparison queries take their columns
 * from the record layouts, while the merge and report queries spell theirs out, so a changed field
 * has to be followed there by hand.
 */
#include "bench/shell_anchor.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"

namespace bench {
namespace {

// Serves both as sort order and as conflict target; for the latter, AMP needs a unique key on
// exactly these columns.
constexpr const char* kAmpKey = "ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT";

// An SQL text literal, inner quotes doubled: O'Neil becomes 'O''Neil'.
std::string Literal(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Fills only the _N amounts, so an existing row keeps the previous format's IBC, TARIFA, COTIZ_OBL
// and DIAS_COT. WHERE true is needed because SQLite would otherwise read the ON of ON CONFLICT as
// a join condition. SEQ sorts last, so among input rows with one key the highest SEQ is written
// last and wins.
std::string CurrentStatement() {
  return std::string(
             "INSERT INTO AMP (ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, TIPO_ID, APELL_NOMB, SAL_BAS, "
             "IBC_N, TARIFA_N, COTIZ_OBL_N, DIAS_COT_N) "
             "SELECT ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, TIPO_ID, APELL_NOMB, SAL_BAS, "
             "IBC, TARIFA, COTIZ_OBL, DIAS_COT FROM src.AMN WHERE true ORDER BY ") +
         kAmpKey + ", SEQ ON CONFLICT (" + kAmpKey +
         ") DO UPDATE SET TIPO_ID = excluded.TIPO_ID, APELL_NOMB = excluded.APELL_NOMB, SAL_BAS = excluded.SAL_BAS, "
         "IBC_N = excluded.IBC_N, TARIFA_N = excluded.TARIFA_N, COTIZ_OBL_N = excluded.COTIZ_OBL_N, "
         "DIAS_COT_N = excluded.DIAS_COT_N";
}

// amv01002.dat: company 01, branch 002. The month as 01 whichever way the
// file writes it ("01", "1 ", " 1"); the name from surname and name.
std::string PreviousStatement(const std::string& company, const std::string& branch) {
  // VALOR becomes COTIZ_OBL, and SAL_BAS, TARIFA and DIAS_COT are set to 0, on update too: run
  // after the current file, this would wipe the SAL_BAS that file had stored.
  return "INSERT INTO AMP (ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, TIPO_ID, APELL_NOMB, SAL_BAS, "
         "IBC, TARIFA, COTIZ_OBL, DIAS_COT) "
         "SELECT ANO_P, printf('%02d', CAST(trim(MES_P) AS INTEGER)), " +
         Literal(company) + ", " + Literal(branch) +
         ", SERVICIO, DOCTO_IDENT, 'C', substr(rtrim(APELLIDO) || ' ' || rtrim(NOMBRE), 1, 30), 0, IBC, 0, VALOR, 0 "
         "FROM src.AMV WHERE CASO IN ('00', '0') ORDER BY SERVICIO, APELLIDO, SEQ ON CONFLICT (" +
         kAmpKey +
         ") DO UPDATE SET TIPO_ID = excluded.TIPO_ID, APELL_NOMB = excluded.APELL_NOMB, SAL_BAS = excluded.SAL_BAS, "
         "IBC = excluded.IBC, TARIFA = excluded.TARIFA, COTIZ_OBL = excluded.COTIZ_OBL, DIAS_COT = excluded.DIAS_COT";
}

// Ends the whole process on failure. std::exit still destroys static objects, which
// side_by_side_bench relies on to stop its server and remove its files.
void Check(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
  std::cerr << what << ": " << sqlite3_errmsg(db) << "\n";
  std::exit(1);
}

// Texts lose trailing blanks so that padded and unpadded values compare equal. `order` should
// leave no ties, as SameRows pairs rows by position.
std::string RowsSelect(const records::RecordLayout& layout, const std::string& order) {
  std::string select;
  for (const auto& f : layout.fields)
    select += (select.empty() ? "" : ", ") +
              (f.kind == records::FieldKind::kText ? "rtrim(" + std::string(f.name) + ")" : std::string(f.name));
  return "SELECT " + select + " FROM " + std::string(layout.name) + " ORDER BY " + order;
}

}  // namespace

std::vector<std::string> Shell(const std::string& file, const std::vector<std::string>& options,
                               const std::vector<std::string>& commands) {
  // Each element is one argument of the process, so the SQL needs no quoting for a command shell.
  std::vector<std::string> argv = {"sqlite3", "-init", "/dev/null"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  argv.insert(argv.end(), commands.begin(), commands.end());
  return argv;
}

std::vector<std::string> MergeCommands(const std::string& input, bool previous) {
  // For amv01002.dat, characters 3-4 give company "01" and characters 5-7 branch "002". The name
  // is cut up only for the previous format; one shorter than five characters would throw there.
  const std::string name = std::filesystem::path(input).filename().string();
  return {"ATTACH " + Literal(input) + " AS src",
          previous ? PreviousStatement(name.substr(3, 2), name.substr(5, 3)) : CurrentStatement()};
}

// The totals, then the rows of each kind, each kind a scan of the file in
// its key order with the kind's condition, as the report lists them: an
// ORDER BY over the whole would sort what is in order already.
std::string ReportCsvQuery() {
  // A format counts as present in a row when at least one of its four amounts is not zero.
  const std::string previous = "(IBC <> 0 OR TARIFA <> 0 OR COTIZ_OBL <> 0 OR DIAS_COT <> 0)";
  const std::string current = "(IBC_N <> 0 OR TARIFA_N <> 0 OR COTIZ_OBL_N <> 0 OR DIAS_COT_N <> 0)";
  // Columns of a UNION ALL match by position, so the '' stands under ROWS, which only the totals
  // fill.
  const auto rows = [](const std::string& kind, const std::string& condition) {
    return " UNION ALL SELECT '" + kind +
           "', ANO, MES, EMP_SS, SUCURSAL, SERVICIO, DOCTO_IDENT, APELL_NOMB, '', IBC, IBC_N, IBC_N - IBC, COTIZ_OBL, "
           "COTIZ_OBL_N, COTIZ_OBL_N - COTIZ_OBL FROM AMP WHERE " +
           condition;
  };
  // The first SELECT names the columns for the header. In "changed", the two conditions are
  // compared as 0 or 1; rows where both are 0 have equal amounts and drop out, leaving those
  // present in both formats. IBC 100 against IBC_N 120 is listed with a difference of 20.
  return "SELECT 'total' AS KIND, ANO, MES, EMP_SS, '' AS SUCURSAL, '' AS SERVICIO, '' AS DOCTO_IDENT, "
         "'' AS APELL_NOMB, count(*) AS ROWS, sum(IBC) AS IBC, sum(IBC_N) AS IBC_N, sum(IBC_N) - sum(IBC) AS IBC_DIFF, "
         "sum(COTIZ_OBL) AS COTIZ_OBL, sum(COTIZ_OBL_N) AS COTIZ_OBL_N, "
         "sum(COTIZ_OBL_N) - sum(COTIZ_OBL) AS COTIZ_OBL_DIFF FROM AMP GROUP BY ANO, MES, EMP_SS" +
         rows("only previous", previous + " AND NOT " + current) +
         rows("only current", current + " AND NOT " + previous) +
         rows("changed", previous + " = " + current + " AND (IBC <> IBC_N OR COTIZ_OBL <> COTIZ_OBL_N)");
}

std::string ExportQuery() {
  std::string select;
  for (const auto& f : records::kAmnLayout.fields) {
    const std::string name(f.name);
    // With two places, 1234.5 is printed as 1234.50. The alias keeps the plain field name in the
    // CSV header.
    select +=
        (select.empty() ? "" : ", ") + (f.kind == records::FieldKind::kPacked && f.places > 0
                                            ? "printf('%." + std::to_string(f.places) + "f', " + name + ") AS " + name
                                            : name);
  }
  return "SELECT " + select + " FROM AMN ORDER BY " + kAmpKey + ", SEQ";
}

std::string ImportCsvQuery() {
  std::string query = ExportQuery();
  // Relies on the exact text " FROM AMN" in ExportQuery; were it reworded, find would return npos
  // and insert would throw.
  return query.insert(query.find(" FROM AMN"), ", SEQ");
}

void MakeImportTable(const std::string& project_file, const std::string& db_path) {
  sqlite3* project = nullptr;
  sqlite3_open_v2(project_file.c_str(), &project, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // Indexes that SQLite makes for a key have no SQL text; they are skipped here and come back with
  // their table.
  Check(project, sqlite3_prepare_v2(project, "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL", -1, &stmt, nullptr),
        "schema");
  std::string sql;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    sql += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ";\n";
  sqlite3_finalize(stmt);
  sqlite3_close(project);
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), "import table");
  sqlite3_close(db);
}

std::string ComparisonRowsSelect() { return RowsSelect(records::kAmpLayout, kAmpKey); }

// Several rows may share the key, so `then` has to settle their order, or equal files could seem
// to differ.
std::string CurrentRowsSelect(const std::string& then) {
  return RowsSelect(records::kAmnLayout, std::string(kAmpKey) + ", " + then);
}

}  // namespace bench
