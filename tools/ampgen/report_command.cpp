#include "tools/ampgen/report_command.h"

#include <ostream>
#include <sstream>

#include "records/record_file.h"
#include "tools/ampgen/comparison_report.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/text_table.h"

namespace ampgen::cli {
namespace {

constexpr RowClass kShownClasses[] = {RowClass::kOnlyPrevious, RowClass::kOnlyCurrent, RowClass::kChanged};

std::string Period(const std::string& ano, const std::string& mes) { return ano + "-" + mes; }

std::vector<std::string> AmountCells(const Amounts& a) {
  return {GroupedDigits(a.ibc),   GroupedDigits(a.ibc_n),   GroupedDigits(a.ibc_n - a.ibc),
          GroupedDigits(a.cotiz), GroupedDigits(a.cotiz_n), GroupedDigits(a.cotiz_n - a.cotiz)};
}

std::vector<TextTable::Column> WithAmountColumns(std::vector<TextTable::Column> columns) {
  for (const char* title : {"IBC prev.", "IBC curr.", "IBC diff.", "Contr. prev.", "Contr. curr.", "Contr. diff."})
    columns.push_back({title, TextTable::Align::kRight});
  return columns;
}

std::string Readable(const std::string& file, const ComparisonReport& report) {
  std::ostringstream out;
  using Align = TextTable::Align;
  out << "Comparison file " << file << ": " << report.rows << (report.rows == 1 ? " row" : " rows") << "\n";
  if (report.rows == 0) return out.str();
  out << "IBC: contribution base income; Contr.: mandatory contribution; diff.: current less previous\n\n";

  out << "Totals per period and company\n";
  TextTable totals(WithAmountColumns({{"Period", Align::kLeft}, {"Company", Align::kLeft}, {"Rows", Align::kRight}}));
  for (const auto& t : report.totals) {
    std::vector<std::string> cells{Period(t.ano, t.mes), t.emp_ss, std::to_string(t.rows)};
    for (auto& c : AmountCells(t.amounts)) cells.push_back(std::move(c));
    totals.AddRow(std::move(cells));
  }
  out << totals.Render();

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
    if (count > 0) out << rows.Render();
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

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen report: ";
  const auto detected = DetectFormat(options.file);
  if (detected.format == nullptr || &detected.format->layout != &records::kAmpLayout) {
    err << prefix << options.file << ": "
        << (detected.format == nullptr ? detected.reason
                                       : "is a " + std::string(detected.format->word) + "-format file (" +
                                             std::string(detected.format->layout.name) +
                                             "), not a comparison file (AMP)")
        << "\n";
    return kExitFailed;
  }
  records::FileNameVariable name{};
  name.Assign(options.file);  // DetectFormat has made sure that it fits
  records::RecordFile<records::AMP> file(name);
  auto status = file.Open(records::Access::kReadOnly);
  if (!status.ok()) {
    err << prefix << options.file << ": " << status.reason() << "\n";
    return kExitFailed;
  }
  ComparisonReportBuilder builder;
  file.Clear(records::ClearMode::kLowest);
  status = file.Set(records::AMP_LLAVE);
  while (status.ok() && (status = file.Next()).ok()) builder.Add(file.buffer());
  if (status.code() != records::Status::Code::kEndOfFile) {
    err << prefix << options.file << ": cannot be read: " << status.reason() << "\n";
    return kExitFailed;
  }
  const ComparisonReport report = builder.Finish();
  out << (options.csv ? Spreadsheet(report) : Readable(options.file, report)) << std::flush;
  if (!out) {
    err << prefix << "standard output cannot be written\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ampgen::cli
