#include "tools/ampgen/report_command.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

#include "comparison/comparison_report.h"
#include "comparison/comparison_rows.h"
#include "comparison/comparison_workbook.h"
#include "records/field_cells.h"
#include "records/layouts/latin1.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/spilled_text.h"
#include "tools/ampgen/standard_output.h"
#include "tools/ampgen/terminal_progress.h"
#include "tools/ampgen/text_table.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {
namespace {

using namespace ampgen::comparison;
using platform::Filled;

constexpr RowClass kShownClasses[] = {RowClass::kOnlyPrevious, RowClass::kOnlyCurrent, RowClass::kChanged};

std::vector<std::string> AmountCells(const Amounts& a) {
  std::vector<std::string> cells;
  for (const std::int64_t v : AmountValues(a)) cells.push_back(GroupedDigits(v));
  return cells;
}

// The titles of the amount columns (comparison_report.h) in the tool's own
// short words.
constexpr const char* kAmountTitles[] = {EN_("IBC prev."),    EN_("IBC curr."),    EN_("IBC diff."),
                                         EN_("Contr. prev."), EN_("Contr. curr."), EN_("Contr. diff.")};
static_assert(std::size(kAmountTitles) == kAmountColumns.size());

std::vector<TextTable::Column> WithAmountColumns(std::vector<TextTable::Column> columns) {
  for (const char* title : kAmountTitles) columns.push_back({_(title), TextTable::Align::kRight});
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

// The columns of a table of rows that give way on a narrow terminal, in
// order: the amounts a clerk needs least, then the name, the service and
// the branch, then the differences, the company and the document. The
// period stays.
std::vector<std::size_t> RowTableLeaveOutOrder(const TextTable& table) {
  constexpr std::size_t kService = 3, kBranch = 2, kCompany = 1, kDocument = 4;
  std::vector<std::size_t> order = LeastNeededAmounts(table, kNameColumn + 1);
  const auto differences = std::find_if(order.begin(), order.end(), [&](std::size_t column) {
    const std::size_t o = column - (kNameColumn + 1);
    return (o == 2 || o == 5) && !table.ColumnIsAll(column, "0");
  });
  const std::size_t keys[] = {kNameColumn, kService, kBranch};
  order.insert(differences, std::begin(keys), std::end(keys));
  // The company before the last difference: the period and the document
  // still tell the row.
  const auto last_difference = std::find_if(order.rbegin(), order.rend(), [&](std::size_t column) {
    if (column <= kNameColumn) return false;
    const std::size_t o = column - (kNameColumn + 1);
    return (o == 2 || o == 5) && !table.ColumnIsAll(column, "0");
  });
  order.insert(last_difference == order.rend() ? order.end() : std::prev(last_difference.base()), kCompany);
  order.push_back(kDocument);
  return order;
}

// The words of texts, each a piece that a wrapped line may break after.
std::vector<std::string> Words(const std::vector<std::string>& texts) {
  std::vector<std::string> words;
  for (const std::string& text : texts)
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = std::min(text.find(' ', at), text.size());
      if (end > at) words.push_back(text.substr(at, end - at));
    }
  return words;
}

// Under a table that had to leave columns out, which ones.
std::string LeftOutNote(const std::vector<std::string>& left_out, std::size_t width) {
  if (left_out.empty()) return "";
  // Each piece a line may break after.
  std::vector<std::string> note = Words({Filled(_("Left out to fit %1$s columns:"), {std::to_string(width)})});
  for (std::size_t i = 0; i < left_out.size(); ++i) note.push_back(left_out[i] + (i + 1 < left_out.size() ? "," : ""));
  for (std::string& word : Words({_("(--csv shows every column)")})) note.push_back(std::move(word));
  return Wrapped(note, width);
}

// The table as wide as the terminal allows, and under it, which of its
// columns that cost.
std::string Fitting(const TextTable& table, std::size_t width, int shrink, std::size_t first_amount) {
  const auto fitted = table.RenderFitting(width, shrink, LeastNeededAmounts(table, first_amount));
  return fitted.text + LeftOutNote(fitted.left_out, width);
}

// Company, branch and service are codes of two or three characters: on a
// narrow terminal their titles shorten rather than cost an amount.
TextTable::Column CompanyColumn() { return {_("Company"), TextTable::Align::kLeft, _("Co.")}; }

TextTable RowsTable() {
  using Align = TextTable::Align;
  return TextTable(WithAmountColumns({{_("Period"), Align::kLeft},
                                      CompanyColumn(),
                                      {_("Branch"), Align::kLeft, _("Br.")},
                                      {_("Service"), Align::kLeft, _("Svc.")},
                                      {_("Document"), Align::kLeft},
                                      {_("Name"), Align::kLeft}}));
}

std::vector<std::string> RowCells(const DifferingRow& r) {
  std::vector<std::string> cells{Period(r.ano, r.mes), r.emp_ss, r.sucursal, r.servicio, r.docto_ident, r.apell_nomb};
  for (auto& a : AmountCells(r.amounts)) cells.push_back(std::move(a));
  return cells;
}

std::vector<std::string> CsvAmounts(const Amounts& a) {
  std::vector<std::string> cells;
  for (const std::int64_t v : AmountValues(a)) cells.push_back(std::to_string(v));
  return cells;
}

// The CSV line of a row that differs, as --csv lists it, made straight from
// the record (`text` is room for one cell): what CsvLine makes of the row
// that Describe gives.
void AppendListedLine(std::string& line, const records::AMP& row, RowClass c, std::string& text) {
  line += ClassName(c);
  for (const std::string_view latin1 :
       {row.ANO.trimmed(), row.MES.trimmed(), row.EMP_SS.trimmed(), row.SUCURSAL.trimmed(), row.SERVICIO.trimmed(),
        row.DOCTO_IDENT.trimmed(), row.APELL_NOMB.trimmed()}) {
    line += ',';
    text.clear();
    records::AppendLatin1AsUtf8(text, latin1);
    AppendCsvField(line, text);
  }
  line += ',';  // the rows column is the totals'
  const Amounts a = AmountsOf(row);
  for (const std::int64_t v : AmountValues(a)) {
    line += ',';
    records::AppendDecimal(line, v, 0);
  }
  line += "\r\n";
}

constexpr std::size_t kPieceSize = 1 << 16;

// The rows of one kind put aside as CSV lines, read back cell by cell.
class SpilledCells : public CsvReader {
 public:
  explicit SpilledCells(SpilledText& text) : text_(text) {}

 private:
  std::string_view More() override { return text_.Next(); }
  SpilledText& text_;
};

// The report of one comparison file from one reading of it, without
// holding its rows: the reading counts the rows and totals them, and puts
// aside the rows of each kind that differ as the report lists them (for the
// text, their cells, and it measures the tables of rows), to go out after
// the totals. The text goes out in pieces as it is made.
class Report {
 public:
  Report(ComparisonRows& rows, std::ostream& out) : rows_(rows), out_(out) {}

  // The reason when the file cannot be read.
  std::optional<std::string> Readable(const std::string& file, std::size_t width) {
    std::array<TextTable, 4> tables{RowsTable(), RowsTable(), RowsTable(), RowsTable()};  // by RowClass
    if (auto failure = Count([&](std::string& line, const records::AMP& row, RowClass c) {
          const auto cells = RowCells(Describe(row, c));
          tables[static_cast<std::size_t>(c)].MeasureRow(cells);
          line = CsvLine(cells);
        }))
      return failure;
    using Align = TextTable::Align;
    // A path too long for the line goes on one of its own.
    const std::string rows = std::to_string(counts_.rows);
    const std::string line =
        Filled(P_("Comparison file %1$s: %2$s row", "Comparison file %1$s: %2$s rows", counts_.rows), {file, rows});
    if (width == 0 || DisplayWidth(line) <= width) Write(line + "\n");
    else
      Write(
          Wrapped(Words({Filled(P_("Comparison file: %1$s row", "Comparison file: %1$s rows", counts_.rows), {rows})}),
                  width) +
          file + "\n");
    if (counts_.rows == 0) return Done();
    Write(Wrapped(Words({_("IBC: contribution base income;"), _("Contr.: mandatory contribution;"),
                         _("diff.: current less previous")}),
                  width) +
          "\n");

    Write(Wrapped(Words({_("Totals per period and company")}), width));
    TextTable totals(WithAmountColumns({{_("Period"), Align::kLeft}, CompanyColumn(), {_("Rows"), Align::kRight}}));
    for (const auto& t : counts_.totals) {
      std::vector<std::string> cells{Period(t.ano, t.mes), t.emp_ss, std::to_string(t.rows)};
      for (auto& c : AmountCells(t.amounts)) cells.push_back(std::move(c));
      totals.AddRow(std::move(cells));
    }
    Write(Fitting(totals, width, -1, 3));

    if (counts_.rows == counts_.RowsOf(RowClass::kSame)) {
      Write("\n" + std::string(_("No row differs between its previous and current values.")) + "\n");
      return Done();
    }
    for (const RowClass c : kShownClasses) {
      const std::int64_t count = counts_.RowsOf(c);
      const char* title = c == RowClass::kOnlyPrevious  ? _("Only in the previous format")
                          : c == RowClass::kOnlyCurrent ? _("Only in the current format")
                                                        : _("Changed between the formats");
      Write("\n" +
            Wrapped(Words({Filled(P_("%1$s: %2$s row", "%1$s: %2$s rows", count), {title, std::to_string(count)})}),
                    width));
      if (count == 0) continue;
      const TextTable& table = tables[static_cast<std::size_t>(c)];
      const auto layout = table.Fit(width, kNameColumn, RowTableLeaveOutOrder(table));
      Write(table.Header(layout));
      SpilledCells cells(listed_[static_cast<std::size_t>(c)]);
      CsvRecord record;
      while (cells.Next(record) == CsvReader::Result::kRecord) Write(table.Line(layout, record.fields));
      if (auto failure = Listed(c)) return failure;
      Write(LeftOutNote(layout.left_out, width));
    }
    return Done();
  }

  std::optional<std::string> Spreadsheet() {
    std::string text;
    if (auto failure = Count(
            [&](std::string& line, const records::AMP& row, RowClass c) { AppendListedLine(line, row, c, text); }))
      return failure;
    std::vector<std::string> header{"KIND",     "ANO",         "MES",        "EMP_SS", "SUCURSAL",
                                    "SERVICIO", "DOCTO_IDENT", "APELL_NOMB", "ROWS"};
    for (const AmountColumn& amount : kAmountColumns) header.emplace_back(amount.csv_name);
    Write(CsvLine(header));
    for (const auto& t : counts_.totals) {
      std::vector<std::string> cells{"total", t.ano, t.mes, t.emp_ss, "", "", "", "", std::to_string(t.rows)};
      for (auto& a : CsvAmounts(t.amounts)) cells.push_back(std::move(a));
      Write(CsvLine(cells));
    }
    for (const RowClass c : kShownClasses) {
      SpilledText& listed = listed_[static_cast<std::size_t>(c)];
      for (auto piece = listed.Next(); !piece.empty(); piece = listed.Next()) Write(piece);
      if (auto failure = Listed(c)) return failure;
    }
    return Done();
  }

 private:
  // The reading: the counts and totals, and the text that `make` makes of
  // each row that differs, put aside by kind.
  std::optional<std::string> Count(const std::function<void(std::string&, const records::AMP&, RowClass)>& make) {
    ComparisonReportBuilder builder;
    std::optional<std::string> not_kept;
    std::string line;
    if (auto failure = rows_.ReadWhile([&](const records::AMP& row) {
          const RowClass c = builder.Add(row);
          if (c == RowClass::kSame) return true;
          SpilledText& listed = listed_[static_cast<std::size_t>(c)];
          line.clear();
          make(line, row, c);
          listed.Append(line);
          not_kept = listed.failure();
          return !not_kept;
        }))
      return Translated(*failure);
    if (not_kept) return not_kept;
    counts_ = builder.Finish();
    return std::nullopt;
  }

  // Why the rows of kind `c` put aside could not all be read back.
  std::optional<std::string> Listed(RowClass c) { return listed_[static_cast<std::size_t>(c)].failure(); }

  void Write(std::string_view text) {
    piece_ += text;
    if (piece_.size() >= kPieceSize) Flush();
  }

  void Flush() {
    out_ << piece_;
    piece_.clear();
  }

  std::optional<std::string> Done() {
    Flush();
    return std::nullopt;
  }

  ComparisonRows& rows_;
  std::ostream& out_;
  ComparisonReport counts_;
  std::array<SpilledText, 4> listed_;  // by RowClass; none for the rows that agree
  std::string piece_;
};

}  // namespace

std::size_t OutputWidth() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    char* end = nullptr;
    const long n = std::strtol(columns, &end, 10);
    if (*end == '\0' && n > 0) return static_cast<std::size_t>(n);
  }
  winsize size{};
  if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 0;
}

int RunReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen report: ";
  if (!options.xlsx.empty()) {
    ComparisonRows rows;
    if (auto reason = OpenComparisonFile(rows, options.file, options.verbose)) {
      err << prefix << options.file << ": " << *reason << "\n";
      return kExitFailed;
    }
    // The rows written of all; the library's packing of the file at the
    // end reports nothing, and 100 % waits for the file in its place.
    TerminalProgress progress(options.xlsx);
    const auto written =
        WriteComparisonWorkbook(rows, options.file, options.xlsx, {.replace = options.replace},
                                [&](std::int64_t done, std::int64_t all) { progress.Show(done, all); });
    if (!written.reason.empty()) {
      progress.Stop();
      err << prefix << written.failed_file << ": " << Translated(written.reason) << "\n";
      return kExitFailed;
    }
    progress.Finish();
    std::string sheets;
    for (const auto& s : written.sheets) sheets += (sheets.empty() ? "" : ", ") + s;
    out << Filled(P_("%1$s: %2$s row of %3$s in the sheets %4$s", "%1$s: %2$s rows of %3$s in the sheets %4$s",
                     written.rows),
                  {options.xlsx, std::to_string(written.rows), options.file, sheets})
        << std::endl;
    return kExitOk;
  }
  ComparisonRows rows;
  auto failure = OpenComparisonFile(rows, options.file, options.verbose);
  if (!failure) {
    Report report(rows, out);
    failure = options.csv ? report.Spreadsheet() : report.Readable(options.file, options.width);
  }
  return StandardOutputOutcome(out, err, prefix, options.file, failure);
}

}  // namespace ampgen::cli
