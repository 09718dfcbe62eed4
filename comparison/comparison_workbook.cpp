#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "comparison/comparison_report.h"
#include "comparison/comparison_workbook.h"
#include "comparison/sheet_parts.h"
#include "comparison/workbook_check.h"
#include "platform/text/phrase.h"
#include "platform/text/text_width.h"
#include "records/field_cells.h"
#include "records/file_in_place.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/latin1.h"
#include "records/temporary_files.h"

namespace ampgen::comparison {
namespace {

using platform::DisplayWidth;
using platform::GroupedDigits;
using records::FormatDecimal;

enum class CellKind { kText, kCount, kMoney, kDifference, kRate, kDays };
constexpr std::size_t kCellKinds = 6;

struct Column {
  std::string title;
  CellKind kind;
  std::size_t previous = 0, current = 0;  // a difference: current less previous
};

// A text cell's text, any other cell's number.
struct Cell {
  std::string text;
  double number = 0;
};

// The headers of the comparison file's fields, in layout order.
constexpr const char* kFieldTitles[] = {
    "Año",
    "Mes",
    "Empresa",
    "Sucursal",
    "Servicio",
    "Documento",
    "Tipo de documento",
    "Apellidos y nombres",
    "Salario básico",
    kAmountColumns[0].title,  // IBC
    "Tarifa anterior",
    kAmountColumns[3].title,  // COTIZ_OBL
    "Días cotizados anterior",
    kAmountColumns[1].title,  // IBC_N
    "Tarifa actual",
    kAmountColumns[4].title,  // COTIZ_OBL_N
    "Días cotizados actual",
};
static_assert(std::size(kFieldTitles) == std::size(records::kAmpFields));

CellKind KindOf(const records::FieldSpec& field) {
  if (field.kind == records::FieldKind::kText) return CellKind::kText;
  if (field.kind == records::FieldKind::kPacked) return field.places == 0 ? CellKind::kMoney : CellKind::kRate;
  return CellKind::kDays;
}

// The leading columns, then the base income and the contribution, previous,
// current and their difference, as the report shows them.
std::vector<Column> WithAmountColumns(std::vector<Column> columns) {
  for (const AmountColumn& amount : kAmountColumns) {
    const std::size_t at = columns.size();
    if (amount.difference) columns.push_back({amount.title, CellKind::kDifference, at - 2, at - 1});
    else columns.push_back({amount.title, CellKind::kMoney});
  }
  return columns;
}

void AppendAmounts(std::vector<Cell>& cells, const Amounts& a) {
  for (const std::int64_t v : AmountValues(a)) cells.push_back({"", static_cast<double>(v)});
}

std::string CellName(lxw_row_t row, std::size_t col) {
  char name[LXW_MAX_CELL_NAME_LENGTH];
  lxw_rowcol_to_cell(name, row, static_cast<lxw_col_t>(col));
  return name;
}

// How many digits a whole number has, its sign aside.
std::size_t Digits(long long value) {
  unsigned long long magnitude = value < 0 ? 0 - static_cast<unsigned long long>(value) : value;
  std::size_t digits = 1;
  while (magnitude >= 10) magnitude /= 10, ++digits;
  return digits;
}

// The characters a number shows, for the width of its column: what its
// format makes of it (three places for a rate, thousands grouped for an
// amount), counted without writing it.
std::size_t ShownWidth(CellKind kind, double number) {
  const long long whole = std::llround(kind == CellKind::kRate ? number * 1000 : number);
  const std::size_t sign = whole < 0 ? 1 : 0, digits = Digits(whole);
  switch (kind) {
    case CellKind::kRate:
      return sign + std::max<std::size_t>(digits, 4) + 1;
    case CellKind::kDays:
      return sign + digits;
    default:
      return sign + digits + (digits - 1) / 3;
  }
}

class Formats {
 public:
  explicit Formats(lxw_workbook* workbook) {
    header_ = workbook_add_format(workbook);
    format_set_bold(header_);
    format_set_bottom(header_, LXW_BORDER_THIN);
    constexpr std::array<const char*, kCellKinds> kNumberFormats{
        "@", "#,##0", "#,##0", "#,##0;[Red]-#,##0", "0.000", "0",
    };
    for (std::size_t k = 0; k < kCellKinds; ++k) {
      for (const bool bold : {false, true}) {
        lxw_format* f = workbook_add_format(workbook);
        format_set_num_format(f, kNumberFormats[k]);
        if (bold) format_set_bold(f);
        (bold ? total_ : plain_)[k] = f;
      }
    }
  }
  lxw_format* header() const { return header_; }
  lxw_format* cell(CellKind kind, bool total) const {
    return (total ? total_ : plain_)[static_cast<std::size_t>(kind)];
  }

 private:
  lxw_format* header_;
  std::array<lxw_format*, kCellKinds> plain_{}, total_{};
};

// What failed first, and whether it was the comparison file.
struct Failure {
  std::string reason;
  bool about_input = false;
  void Set(const std::string& why, bool input = false) {
    if (reason.empty()) reason = why, about_input = input;
  }
  void Check(lxw_error e) {
    if (e != LXW_NO_ERROR) Set(lxw_strerror(e));
  }
};

constexpr const char* kChanged = EN_("changed while it was being read");

// A failure to write the workbook in this program's words, from the
// system's reason that libxlsxwriter leaves.
std::string WriteFailure(int error) {
  if (error == ENOSPC || error == EDQUOT) return EN_("cannot be written: there is no room left on the disk");
  if (error == EFBIG) return EN_("cannot be written: it is larger than the system allows a file to be");
  if (error != 0) return platform::Filled(EN_("cannot be written: %1$s"), {std::strerror(error)});
  return EN_("cannot be written");
}

// Keeps what libxlsxwriter prints ("[ERROR] ...", naming its working files)
// off the terminal while it works: a failure is told in this program's
// words instead.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced() : saved_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~StandardErrorSilenced() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_;
};

// One sheet, or as many as its rows need: "Comparación", "Comparación (2)", ...
class SheetSeries {
 public:
  struct Part {
    lxw_worksheet* sheet;
    std::string name;
    lxw_row_t rows = 0;       // written below the header
    lxw_row_t data_rows = 0;  // of them, before a total line
    bool filtered = false;
  };

  // `rows` is how many rows it will get, so that its sheets can be added in
  // their place now, before any later series adds its own.
  SheetSeries(lxw_workbook* workbook, const Formats& formats, const std::string& name, std::vector<Column> columns,
              std::int64_t rows, std::uint32_t sheet_rows, Failure& failure)
      : formats_(formats), columns_(std::move(columns)), sheet_rows_(sheet_rows), failure_(failure) {
    const std::int64_t sheets = SheetsFor(rows, sheet_rows);
    for (std::int64_t i = 0; i < sheets; ++i) {
      const std::string part_name = SheetPartName(name, i);
      lxw_worksheet* sheet = workbook_add_worksheet(workbook, part_name.c_str());
      if (sheet == nullptr) {
        failure_.Set(platform::Filled(EN_("the sheet %1$s cannot be added"), {part_name}));
        return;
      }
      parts_.push_back({sheet, part_name});
    }
    for (const auto& c : columns_) widths_.push_back(DisplayWidth(c.title));
    for (auto& part : parts_)
      for (std::size_t col = 0; col < columns_.size(); ++col)
        Check(worksheet_write_string(part.sheet, 0, static_cast<lxw_col_t>(col), columns_[col].title.c_str(),
                                     formats_.header()));
  }

  void Add(const std::vector<Cell>& cells) { Write(cells, false); }

  // The totals of the numeric columns over every sheet of the series, as
  // SUM formulas with `cells` as their values; the text cells as they are.
  void AddTotalLine(const std::vector<Cell>& cells) { Write(cells, true); }

  // After the last row: the frozen header, the filters and the widths.
  void Finish() {
    for (auto& part : parts_) {
      worksheet_freeze_panes(part.sheet, 1, 0);
      Filter(part);
      for (std::size_t col = 0; col < columns_.size(); ++col) {
        const double width = static_cast<double>(std::min<std::size_t>(widths_[col], 60) + 3);
        Check(
            worksheet_set_column(part.sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr));
      }
    }
  }

  const std::vector<Part>& parts() const { return parts_; }

 private:
  void Write(const std::vector<Cell>& cells, bool total) {
    if (parts_.empty() || !failure_.reason.empty()) return;
    if (parts_[current_].rows + 1 >= sheet_rows_) {
      if (current_ + 1 == parts_.size()) {
        // More rows than counted: the file changed between the two readings.
        failure_.Set(kChanged, true);
        return;
      }
      ++current_;
    }
    Part& part = parts_[current_];
    if (total) Filter(part);  // over the data only, while the library still takes its last row
    const lxw_row_t row = ++part.rows;
    if (!total) part.data_rows = part.rows;
    for (std::size_t col = 0; col < columns_.size(); ++col) {
      const Column& column = columns_[col];
      const auto c = static_cast<lxw_col_t>(col);
      lxw_format* format = formats_.cell(column.kind, total);
      const Cell& cell = cells[col];
      const double number = column.kind == CellKind::kDifference
                                ? cells[column.current].number - cells[column.previous].number
                                : cell.number;
      if (column.kind == CellKind::kText) {
        if (!cell.text.empty() || !total) Check(worksheet_write_string(part.sheet, row, c, cell.text.c_str(), format));
      } else if (total) {
        const std::string sum = SumOver(col);
        Check(sum.empty() ? worksheet_write_number(part.sheet, row, c, 0, format)
                          : worksheet_write_formula_num(part.sheet, row, c, sum.c_str(), format, number));
      } else if (column.kind == CellKind::kDifference) {
        Check(worksheet_write_formula_num(part.sheet, row, c, Difference(row, column), format, number));
      } else {
        Check(worksheet_write_number(part.sheet, row, c, number, format));
      }
      const std::size_t shown =
          column.kind == CellKind::kText ? DisplayWidth(cell.text) : ShownWidth(column.kind, number);
      widths_[col] = std::max(widths_[col], shown);
    }
  }

  // "=H2-G2": the current less the previous cell of the row.
  const char* Difference(lxw_row_t row, const Column& column) {
    char current[LXW_MAX_CELL_NAME_LENGTH], previous[LXW_MAX_CELL_NAME_LENGTH];
    lxw_rowcol_to_cell(current, row, static_cast<lxw_col_t>(column.current));
    lxw_rowcol_to_cell(previous, row, static_cast<lxw_col_t>(column.previous));
    std::snprintf(formula_, sizeof formula_, "=%s-%s", current, previous);
    return formula_;
  }

  // "=SUM(D2:D13)", or the same over the data of every sheet of the series;
  // nothing without data.
  std::string SumOver(std::size_t col) const {
    std::string ranges;
    for (std::size_t i = 0; i <= current_; ++i) {
      const Part& part = parts_[i];
      if (part.data_rows == 0) continue;
      if (!ranges.empty()) ranges += ",";
      if (i != current_) ranges += "'" + part.name + "'!";
      ranges += CellName(1, col) + ":" + CellName(part.data_rows, col);
    }
    return ranges.empty() ? "" : "=SUM(" + ranges + ")";
  }

  void Filter(Part& part) {
    if (part.filtered) return;
    part.filtered = true;
    Check(worksheet_autofilter(part.sheet, 0, 0, part.data_rows, static_cast<lxw_col_t>(columns_.size() - 1)));
  }

  void Check(lxw_error e) { failure_.Check(e); }

  const Formats& formats_;
  std::vector<Column> columns_;
  std::uint32_t sheet_rows_;
  Failure& failure_;
  std::vector<Part> parts_;
  std::size_t current_ = 0;
  std::vector<std::size_t> widths_;
  char formula_[2 * LXW_MAX_CELL_NAME_LENGTH + 2] = {};
};

// Below the summary's rows: the previous against the current contribution
// of each period and company, side by side.
lxw_error AddContributionChart(lxw_workbook* workbook, const SheetSeries::Part& part, std::size_t previous_column,
                               std::size_t current_column, std::uint32_t sheet_rows) {
  if (part.data_rows == 0) return LXW_NO_ERROR;
  lxw_chart* chart = workbook_add_chart(workbook, LXW_CHART_COLUMN);
  if (chart == nullptr) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  for (const std::size_t col : {previous_column, current_column}) {
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    const auto c = static_cast<lxw_col_t>(col);
    chart_series_set_name_range(series, part.name.c_str(), 0, c);
    chart_series_set_categories(series, part.name.c_str(), 1, 0, part.data_rows, 1);
    // Period and company are texts: say so, as the library cannot look at
    // rows it has already written out in constant-memory mode.
    series->categories->has_string_cache = LXW_TRUE;
    chart_series_set_values(series, part.name.c_str(), 1, c, part.data_rows, c);
  }
  chart_title_set_name(chart, "Cotización anterior y actual por periodo y empresa");
  chart_axis_set_name(chart->x_axis, "Periodo y empresa");
  chart_axis_set_name(chart->y_axis, "Cotización obligatoria");
  chart_axis_set_num_format(chart->y_axis, "#,##0");
  chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
  lxw_chart_options placement{};
  placement.x_scale = 1.8;
  placement.y_scale = 1.4;
  // Two rows below the total line, or beside the table when a full sheet
  // leaves no room below it.
  const lxw_row_t below = part.rows + 2;
  const bool room_below = below + 25 < LXW_ROW_MAX && below + 1 < sheet_rows;
  return worksheet_insert_chart_opt(part.sheet, room_below ? below : 1, room_below ? 0 : 10, chart, &placement);
}

// The comparison sheet's columns up to the name (period, company, branch,
// service, document and its type, name): what tells its rows apart.
std::uint16_t EveryRowKeyColumns() {
  std::uint16_t n = 0;
  while (n < std::size(records::kAmpFields) && records::kAmpFields[n].name != "APELL_NOMB") ++n;
  return static_cast<std::uint16_t>(n + 1);
}

// Printed, a sheet goes across one landscape page, and down as many as its
// rows take (or one alone), with its header row on every page and the
// sheet, the workbook and the page named in the margins. Letter is the
// offices' paper. A sheet with `key_columns` is too wide for one page at a
// legible size: it prints at 60 %, across the pages it takes (two for the
// comparison sheet), with its key columns repeated on each, each band of
// rows across before the next.
lxw_error SetUpPrinting(lxw_worksheet* sheet, bool one_page, std::uint16_t key_columns = 0) {
  constexpr std::uint8_t kLetter = 1;
  constexpr std::uint16_t kWideSheetScale = 60;
  worksheet_set_landscape(sheet);
  worksheet_set_paper(sheet, kLetter);
  if (key_columns > 0) {
    worksheet_set_print_scale(sheet, kWideSheetScale);
    worksheet_print_across(sheet);
    if (const lxw_error e = worksheet_repeat_columns(sheet, 0, key_columns - 1); e != LXW_NO_ERROR) return e;
  } else {
    worksheet_fit_to_pages(sheet, 1, one_page ? 1 : 0);
  }
  if (const lxw_error e = worksheet_repeat_rows(sheet, 0, 0); e != LXW_NO_ERROR) return e;
  if (const lxw_error e = worksheet_set_header(sheet, "&L&A&R&F"); e != LXW_NO_ERROR) return e;
  return worksheet_set_footer(sheet, "&RPágina &P de &N");
}

// The sheets, filled from a second reading of the file.
class WorkbookWriter {
 public:
  WorkbookWriter(const std::string& path, const std::string& scratch_directory, const std::string& comparison_file,
                 const ComparisonReport& counts, std::uint32_t sheet_rows)
      : scratch_directory_(scratch_directory),
        title_("Comparación de autoliquidaciones: " + comparison_file),
        sheet_rows_(sheet_rows),
        counts_(counts) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = scratch_directory_.data();
    workbook_ = workbook_new_opt(path.c_str(), &options);
    if (workbook_ == nullptr) {
      failure_.Set(EN_("cannot be created"));
      return;
    }
    formats_ = std::make_unique<Formats>(workbook_);
    using K = CellKind;
    summary_ = std::make_unique<SheetSeries>(
        workbook_, *formats_, "Resumen",
        WithAmountColumns({{"Periodo", K::kText}, {"Empresa", K::kText}, {"Filas", K::kCount}}),
        static_cast<std::int64_t>(counts.totals.size()) + 1, sheet_rows, failure_);
    const std::pair<RowClass, const char*> kClassSheets[] = {{RowClass::kOnlyPrevious, "Solo anterior"},
                                                             {RowClass::kOnlyCurrent, "Solo actual"},
                                                             {RowClass::kChanged, "Cambios"}};
    for (const auto& [row_class, name] : kClassSheets) {
      by_class_[static_cast<std::size_t>(row_class)] =
          std::make_unique<SheetSeries>(workbook_, *formats_, name,
                                        WithAmountColumns({{"Periodo", K::kText},
                                                           {"Empresa", K::kText},
                                                           {"Sucursal", K::kText},
                                                           {"Servicio", K::kText},
                                                           {"Documento", K::kText},
                                                           {"Nombre", K::kText}}),
                                        counts.RowsOf(row_class), sheet_rows, failure_);
    }
    std::vector<Column> fields;
    for (std::size_t i = 0; i < std::size(records::kAmpFields); ++i)
      fields.push_back({kFieldTitles[i], KindOf(records::kAmpFields[i])});
    every_row_ = std::make_unique<SheetSeries>(workbook_, *formats_, "Comparación", std::move(fields), counts.rows,
                                               sheet_rows, failure_);
  }

  ~WorkbookWriter() {
    if (workbook_ != nullptr) lxw_workbook_free(workbook_);
  }
  WorkbookWriter(const WorkbookWriter&) = delete;
  WorkbookWriter& operator=(const WorkbookWriter&) = delete;

  void Add(const records::AMP& row) {
    if (!failure_.reason.empty()) return;
    const RowClass c = recount_.Add(row);
    if (auto& sheet = by_class_[static_cast<std::size_t>(c)]) {
      // The cells of the row as the report lists it (Describe), made in place.
      row_cells_.resize(6);
      std::string& period = row_cells_[0].text;
      period.clear();
      records::AppendLatin1AsUtf8(period, row.ANO.trimmed());
      period += '-';
      records::AppendLatin1AsUtf8(period, row.MES.trimmed());
      const std::string_view texts[] = {row.EMP_SS.trimmed(), row.SUCURSAL.trimmed(), row.SERVICIO.trimmed(),
                                        row.DOCTO_IDENT.trimmed(), row.APELL_NOMB.trimmed()};
      for (std::size_t i = 0; i < std::size(texts); ++i) {
        row_cells_[i + 1].text.clear();
        records::AppendLatin1AsUtf8(row_cells_[i + 1].text, texts[i]);
      }
      AppendAmounts(row_cells_, AmountsOf(row));
      sheet->Add(row_cells_);
    }
    // The cells that export writes, so that the two tell the same.
    const auto bytes = std::as_bytes(std::span(&row, 1));
    fields_.resize(std::size(records::kAmpFields));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const auto& field = records::kAmpFields[i];
      Cell& cell = fields_[i];
      cell.text.clear();
      if (field.kind == records::FieldKind::kText) records::AppendFieldCell(field, bytes, cell.text);
      else cell.number = records::FieldNumber(field, bytes);
    }
    every_row_->Add(fields_);
  }

  // The summary, the finishing touches and the file itself: what failed, if
  // anything did.
  Failure Finish(std::vector<std::string>& sheet_names) {
    if (!failure_.reason.empty()) return failure_;
    const ComparisonReport again = recount_.Finish();
    if (again != counts_) {
      failure_.Set(kChanged, true);
      return failure_;
    }
    Amounts all;
    for (const auto& t : counts_.totals) {
      std::vector<Cell> cells{{Period(t.ano, t.mes)}, {t.emp_ss}, {"", static_cast<double>(t.rows)}};
      AppendAmounts(cells, t.amounts);
      summary_->Add(cells);
      all += t.amounts;
    }
    std::vector<Cell> total{{"Total"}, {""}, {"", static_cast<double>(counts_.rows)}};
    AppendAmounts(total, all);
    summary_->AddTotalLine(total);

    std::vector<SheetSeries*> series{summary_.get()};
    for (auto& s : by_class_)
      if (s) series.push_back(s.get());
    series.push_back(every_row_.get());
    for (SheetSeries* s : series) {
      s->Finish();
      for (const auto& part : s->parts()) {
        sheet_names.push_back(part.name);
        // The summary, its table and chart, on a page of its own.
        failure_.Check(
            SetUpPrinting(part.sheet, s == summary_.get(), s == every_row_.get() ? EveryRowKeyColumns() : 0));
      }
    }
    // The contributions are the summary's columns G and H.
    for (const auto& part : summary_->parts()) failure_.Check(AddContributionChart(workbook_, part, 6, 7, sheet_rows_));
    if (!failure_.reason.empty()) return failure_;

    lxw_doc_properties properties{};
    properties.title = title_.data();
    properties.created = std::time(nullptr);
    failure_.Check(workbook_set_properties(workbook_, &properties));
    if (!failure_.reason.empty()) return failure_;
    errno = 0;
    const lxw_error e = workbook_close(workbook_);
    const int error = errno;
    workbook_ = nullptr;  // closed and freed, also when it failed
    if (e != LXW_NO_ERROR) failure_.Set(WriteFailure(error));
    return failure_;
  }

 private:
  std::string scratch_directory_;
  std::string title_;
  std::uint32_t sheet_rows_;
  const ComparisonReport& counts_;
  ComparisonReportBuilder recount_;  // the second reading, to see that the file stood still (on a server)
  Failure failure_;
  lxw_workbook* workbook_ = nullptr;
  std::unique_ptr<Formats> formats_;
  std::unique_ptr<SheetSeries> summary_, every_row_;
  std::array<std::unique_ptr<SheetSeries>, 4> by_class_;  // by RowClass; none for the rows that agree
  std::vector<Cell> row_cells_, fields_;                  // of the row in hand, made again in place for each
};

}  // namespace

WrittenWorkbook WriteComparisonWorkbook(ComparisonRows& rows, const std::string& comparison_file,
                                        const std::string& workbook, const WorkbookOptions& options,
                                        const WorkbookProgress& progress) {
  WrittenWorkbook result;
  auto fail = [&](const std::string& file, const std::string& reason) {
    result.failed_file = file;
    result.reason = reason;
    result.sheets.clear();
    return result;
  };
  // The first reading counts, so that every sheet can be added in its place.
  ComparisonReportBuilder counter;
  if (auto reason = rows.Read([&](const records::AMP& row) { counter.Add(row); }))
    return fail(comparison_file, *reason);
  const ComparisonReport counts = counter.Finish();
  result.rows = counts.rows;

  std::error_code ignored;
  if (std::filesystem::equivalent(comparison_file, workbook, ignored))
    return fail(workbook, EN_("is the comparison file itself"));
  records::FileInPlace out(workbook, options.replace);
  if (auto reason = out.Create()) return fail(workbook, *reason);
  // libxlsxwriter's own working files go into a directory of this program's
  // beside the workbook, which no one else may enter (rather than into /tmp,
  // which may be memory).
  records::TemporaryDirectory scratch;
  if (const int error = scratch.Create(out.directory()); error != 0)
    return fail(workbook, records::CannotCreate(error));
  // libxlsxwriter prints its own complaints where it makes its working
  // files and where it packs the workbook, never while rows are written:
  // only those steps are kept off the terminal, so that a progress bar may
  // be drawn meanwhile.
  std::optional<WorkbookWriter> writer;
  {
    StandardErrorSilenced quiet;
    // libxlsxwriter opens the workbook by a name: this one reaches the
    // temporary file made for it, whatever has its name by then.
    writer.emplace(records::PathThroughDescriptor(out.descriptor()), scratch.path(), comparison_file, counts,
                   options.sheet_rows);
  }
  std::int64_t written = 0;
  if (auto reason = rows.Read([&](const records::AMP& row) {
        writer->Add(row);
        // Often enough for a bar, seldom enough to cost nothing.
        if (progress && ++written % 4096 == 0) progress(written, counts.rows);
      }))
    return fail(comparison_file, *reason);
  Failure failure;
  WorkbookFollower check(out.descriptor());
  {
    StandardErrorSilenced quiet;
    failure = writer->Finish(result.sheets);
    writer.reset();
  }
  if (!failure.reason.empty()) return fail(failure.about_input ? comparison_file : workbook, failure.reason);
  if (auto damage = check.Damage())
    return fail(workbook, platform::Filled(EN_("cannot be written: %1$s (is the disk full?)"), {*damage}));
  if (auto reason = out.Finish()) return fail(workbook, *reason);
  return result;
}

}  // namespace ampgen::comparison
