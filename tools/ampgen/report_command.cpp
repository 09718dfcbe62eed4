#include "tools/ampgen/report_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <sstream>

#include "tools/ampgen/comparison_report.h"
#include "tools/ampgen/comparison_rows.h"
#include "tools/ampgen/comparison_workbook.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/text_table.h"

namespace ampgen::cli {
namespace {

constexpr RowClass kShownClasses[] = {RowClass::kOnlyPrevious, RowClass::kOnlyCurrent, RowClass::kChanged};

std::vector<std::string> AmountCells(const Amounts& a) {
  return {GroupedDigits(a.ibc),   GroupedDigits(a.ibc_n),   GroupedDigits(a.ibc_n - a.ibc),
          GroupedDigits(a.cotiz), GroupedDigits(a.cotiz_n), GroupedDigits(a.cotiz_n - a.cotiz)};
}

std::vector<TextTable::Column> WithAmountColumns(std::vector<TextTable::Column> columns) {
  for (const char* title : {"IBC prev.", "IBC curr.", "IBC diff.", "Contr. prev.", "Contr. curr.", "Contr. diff."})
    columns.push_back({title, TextTable::Align::kRight});
  return columns;
}

// The name column of the tables of rows, the one that gives way on a narrow terminal.
constexpr int kNameColumn = 5;

// On a terminal too narrow for all six amounts, the amounts a clerk needs
// least give way after the name has: first any column of zeros (the table's
// title already says which format is missing), then the contribution and the
// base income themselves, and the differences last.
std::vector<std::size_t> LeastNeededAmounts(const TextTable& table, std::size_t first) {
  // Offsets from `first` in the order of WithAmountColumns.
  constexpr std::size_t kOrder[] = {3, 4, 0, 1, 5, 2};
  std::vector<std::size_t> order;
  for (const std::size_t o : kOrder)
    if (table.ColumnIsAll(first + o, "0")) order.push_back(first + o);
  for (const std::size_t o : kOrder)
    if (!table.ColumnIsAll(first + o, "0")) order.push_back(first + o);
  return order;
}

// The table as wide as the terminal allows, and under it, which of its
// columns that cost.
std::string Fitting(const TextTable& table, std::size_t width, int shrink, std::size_t first_amount) {
  const auto fitted = table.RenderFitting(width, shrink, LeastNeededAmounts(table, first_amount));
  if (fitted.left_out.empty()) return fitted.text;
  std::vector<std::string> note = {"Left out to fit " + std::to_string(width) + " columns:"};
  for (std::size_t i = 0; i < fitted.left_out.size(); ++i)
    note.push_back(fitted.left_out[i] + (i + 1 < fitted.left_out.size() ? "," : ""));
  note.emplace_back("(--csv shows every column)");
  return fitted.text + Wrapped(note, width);
}

std::string Readable(const std::string& file, const ComparisonReport& report, std::size_t width) {
  std::ostringstream out;
  using Align = TextTable::Align;
  // A path too long for the line goes on one of its own.
  const std::string row_count = std::to_string(report.rows) + (report.rows == 1 ? " row" : " rows");
  if (const std::string line = "Comparison file " + file + ": " + row_count; width == 0 || DisplayWidth(line) <= width)
    out << line << "\n";
  else
    out << "Comparison file: " << row_count << "\n" << file << "\n";
  if (report.rows == 0) return out.str();
  out << Wrapped({"IBC: contribution base income;", "Contr.: mandatory contribution;", "diff.: current less previous"},
                 width)
      << "\n";

  out << "Totals per period and company\n";
  TextTable totals(WithAmountColumns({{"Period", Align::kLeft}, {"Company", Align::kLeft}, {"Rows", Align::kRight}}));
  for (const auto& t : report.totals) {
    std::vector<std::string> cells{Period(t.ano, t.mes), t.emp_ss, std::to_string(t.rows)};
    for (auto& c : AmountCells(t.amounts)) cells.push_back(std::move(c));
    totals.AddRow(std::move(cells));
  }
  out << Fitting(totals, width, -1, 3);

  if (report.differing.empty()) {
    out << "\nNo row differs between its previous and current values.\n";
    return out.str();
  }
  for (const RowClass c : kShownClasses) {
    TextTable rows(WithAmountColumns({{"Period", Align::kLeft},
                                      {"Company", Align::kLeft},
                                      {"Branch", Align::kLeft},
                                      {"Service", Align::kLeft},
                                      {"Document", Align::kLeft},
                                      {"Name", Align::kLeft}}));
    int count = 0;
    for (const auto& r : report.differing) {
      if (r.row_class != c) continue;
      ++count;
      std::vector<std::string> cells{Period(r.ano, r.mes), r.emp_ss, r.sucursal, r.servicio, r.docto_ident, r.apell_nomb};
      for (auto& a : AmountCells(r.amounts)) cells.push_back(std::move(a));
      rows.AddRow(std::move(cells));
    }
    const char* title = c == RowClass::kOnlyPrevious  ? "Only in the previous format"
                        : c == RowClass::kOnlyCurrent ? "Only in the current format"
                                                      : "Changed between the formats";
    out << "\n" << title << ": " << count << (count == 1 ? " row" : " rows") << "\n";
    if (count > 0) out << Fitting(rows, width, kNameColumn, kNameColumn + 1);
  }
  return out.str();
}

std::string Spreadsheet(const ComparisonReport& report) {
  std::string out = CsvLine({"KIND", "ANO", "MES", "EMP_SS", "SUCURSAL", "SERVICIO", "DOCTO_IDENT", "APELL_NOMB", "ROWS",
                             "IBC", "IBC_N", "IBC_DIFF", "COTIZ_OBL", "COTIZ_OBL_N", "COTIZ_OBL_DIFF"});
  auto amounts = [](const Amounts& a) {
    return std::vector<std::string>{std::to_string(a.ibc),   std::to_string(a.ibc_n),   std::to_string(a.ibc_n - a.ibc),
                                    std::to_string(a.cotiz), std::to_string(a.cotiz_n), std::to_string(a.cotiz_n - a.cotiz)};
  };
  for (const auto& t : report.totals) {
    std::vector<std::string> cells{"total", t.ano, t.mes, t.emp_ss, "", "", "", "", std::to_string(t.rows)};
    for (auto& a : amounts(t.amounts)) cells.push_back(std::move(a));
    out += CsvLine(cells);
  }
  for (const RowClass c : kShownClasses) {
    for (const auto& r : report.differing) {
      if (r.row_class != c) continue;
      std::vector<std::string> cells{ClassName(c), r.ano,          r.mes,        r.emp_ss, r.sucursal,
                                     r.servicio,   r.docto_ident, r.apell_nomb, ""};
      for (auto& a : amounts(r.amounts)) cells.push_back(std::move(a));
      out += CsvLine(cells);
    }
  }
  return out;
}

}  // namespace

std::size_t OutputWidth() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    char* end = nullptr;
    const long n = std::strtol(columns, &end, 10);
    if (*end == '\0' && n > 0) return static_cast<std::size_t>(n);
  }
  winsize size{};
  if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen report: ";
  if (!options.xlsx.empty()) {
    const auto written = WriteComparisonWorkbook(options.file, options.xlsx, {.replace = options.replace});
    if (!written.reason.empty()) {
      err << prefix << written.failed_file << ": " << written.reason << "\n";
      return kExitFailed;
    }
    std::string sheets;
    for (const auto& s : written.sheets) sheets += (sheets.empty() ? "" : ", ") + s;
    out << options.xlsx << ": " << written.rows << (written.rows == 1 ? " row" : " rows") << " of " << options.file
        << " in the sheets " << sheets << std::endl;
    return kExitOk;
  }
  ComparisonReportBuilder builder;
  if (auto reason = ReadComparisonRows(options.file, [&](const records::AMP& row) { builder.Add(row); })) {
    err << prefix << options.file << ": " << *reason << "\n";
    return kExitFailed;
  }
  const ComparisonReport report = builder.Finish();
  out << (options.csv ? Spreadsheet(report) : Readable(options.file, report, options.width)) << std::flush;
  if (!out) {
    err << prefix << "standard output cannot be written\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ampgen::cli
