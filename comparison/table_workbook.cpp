#include "comparison/table_workbook.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/text/phrase.h"
#include "records/file_in_place.h"
#include "records/temporary_files.h"

namespace ampgen::comparison {
namespace {

// A spreadsheet's own limit of rows, its header included.
constexpr std::int64_t kSheetRows = 1'048'576;

std::optional<std::string> Failed(lxw_error e) {
  if (e == LXW_NO_ERROR) return std::nullopt;
  return platform::Filled(EN_("cannot be written: %1$s"), {lxw_strerror(e)});
}

// The sheet's cells, its header and its printing.
std::optional<std::string> Fill(lxw_workbook* book, const TableSheet& sheet,
                                const std::function<void(std::int64_t)>& progress) {
  lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.substr(0, 31).c_str());
  if (ws == nullptr) return std::string(EN_("cannot be written"));
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format* whole = workbook_add_format(book);
  format_set_num_format(whole, "#,##0");
  lxw_format* decimal = workbook_add_format(book);
  format_set_num_format(decimal, "#,##0.000");
  const auto columns = static_cast<lxw_col_t>(sheet.columns.size());
  for (lxw_col_t c = 0; c < columns; ++c) {
    if (auto f = Failed(worksheet_write_string(ws, 0, c, sheet.columns[c].title.c_str(), bold))) return f;
    worksheet_set_column(ws, c, c, sheet.columns[c].number ? 14 : 18, nullptr);
  }
  const std::int64_t rows = std::min(sheet.rows, kSheetRows - 1);
  std::vector<SheetCell> cells(sheet.columns.size());
  for (std::int64_t r = 0; r < rows; ++r) {
    sheet.cells(r, cells);
    const auto at = static_cast<lxw_row_t>(r + 1);
    for (lxw_col_t c = 0; c < columns; ++c) {
      const SheetColumn& column = sheet.columns[c];
      const lxw_error e =
          column.number ? worksheet_write_number(ws, at, c, static_cast<double>(cells[c].number) / std::pow(10.0, column.decimals),
                                                 column.decimals > 0 ? decimal : whole)
                        : worksheet_write_string(ws, at, c, cells[c].text.c_str(), nullptr);
      if (auto f = Failed(e)) return f;
    }
    if (progress && (r + 1) % 4096 == 0) progress(r + 1);
  }
  worksheet_freeze_panes(ws, 1, 0);
  if (columns > 0) worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(rows), columns - 1);
  worksheet_set_landscape(ws);
  worksheet_fit_to_pages(ws, 1, 0);
  if (auto f = Failed(worksheet_repeat_rows(ws, 0, 0))) return f;
  // "&" starts a code in a header: the heading's own are doubled.
  std::string heading;
  for (const char ch : sheet.heading) heading += ch == '&' ? std::string("&&") : std::string(1, ch);
  if (auto f = Failed(worksheet_set_header(ws, ("&L" + heading + "&R&D").c_str()))) return f;
  return Failed(worksheet_set_footer(ws, "&RPágina &P de &N"));
}

}  // namespace

std::optional<std::string> WriteTableWorkbook(const TableSheet& sheet, const std::string& workbook, bool replace,
                                              const std::function<void(std::int64_t written)>& progress) {
  records::FileInPlace out(workbook, replace);
  if (auto reason = out.Create()) return reason;
  records::TemporaryDirectory scratch;
  if (const int error = scratch.Create(out.directory()); error != 0) return records::CannotCreate(error);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  std::string scratch_path = scratch.path();
  options.tmpdir = scratch_path.data();
  lxw_workbook* book = workbook_new_opt(records::PathThroughDescriptor(out.descriptor()).c_str(), &options);
  if (book == nullptr) return std::string(EN_("cannot be created"));
  const std::optional<std::string> filled = Fill(book, sheet, progress);
  errno = 0;
  const lxw_error closed = workbook_close(book);
  if (filled) return filled;
  if (closed != LXW_NO_ERROR) return std::string(EN_("cannot be written"));
  return out.Finish();
}

}  // namespace ampgen::comparison
