/*
 * Writes one table through libxlsxwriter, holding one row of a sheet at a time. WriteTableWorkbook
 * prepares the output and a scratch directory, opens the book and hands it to Fill, which makes
 * the formats the sheets share and divides the rows among them. FillPart then writes one sheet,
 * pulling each row from the table's callback. A failure travels back as an optional reason, no
 * value meaning success. Once opened, the book is closed either way, and the output is finished
 * only when both filling and closing succeeded.
 */
#include "comparison/table_workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/text/phrase.h"
#include "records/file_in_place.h"
#include "records/temporary_files.h"

namespace ampgen::comparison {
namespace {

std::optional<std::string> Failed(lxw_error e) {
  if (e == LXW_NO_ERROR) return std::nullopt;
  return platform::Filled(EN_("cannot be written: %1$s"), {lxw_strerror(e)});
}

struct SheetFormats {
  lxw_format* bold;
  lxw_format* whole;
  lxw_format* decimal;
};

// One sheet of the table: its header, the rows from `first` that it takes,
// its filter and its printing.
std::optional<std::string> FillPart(lxw_worksheet* ws, const SheetFormats& formats, const TableSheet& sheet,
                                    std::int64_t first, std::int64_t rows,
                                    const std::function<void(std::int64_t)>& progress) {
  const auto columns = static_cast<lxw_col_t>(sheet.columns.size());
  for (lxw_col_t c = 0; c < columns; ++c) {
    if (auto f = Failed(worksheet_write_string(ws, 0, c, sheet.columns[c].title.c_str(), formats.bold))) return f;
    worksheet_set_column(ws, c, c, sheet.columns[c].number ? 14 : 18, nullptr);
  }
  std::vector<SheetCell> cells(sheet.columns.size());
  for (std::int64_t r = 0; r < rows; ++r) {
    // `cells` is reused for every row, so the callback must overwrite the field each column uses,
    // or the previous row's value is written again.
    sheet.cells(first + r, cells);
    const auto at = static_cast<lxw_row_t>(r + 1);
    for (lxw_col_t c = 0; c < columns; ++c) {
      const SheetColumn& column = sheet.columns[c];
      // Numbers arrive as scaled integers: 12345 with 3 decimals goes in as 12.345. The decimal
      // format shows three places whatever the column's count, so 1234 with 2 reads 12.340.
      const lxw_error e =
          column.number ? worksheet_write_number(ws, at, c,
                                                 static_cast<double>(cells[c].number) / std::pow(10.0, column.decimals),
                                                 column.decimals > 0 ? formats.decimal : formats.whole)
                        : worksheet_write_string(ws, at, c, cells[c].text.c_str(), nullptr);
      if (auto f = Failed(e)) return f;
    }
    // Counted over the whole table, not the sheet, and only at multiples of 4096, so the last rows
    // may go unreported.
    if (progress && (first + r + 1) % 4096 == 0) progress(first + r + 1);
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

// The table's sheets: as many as its rows take at `sheet_rows` a sheet.
std::optional<std::string> Fill(lxw_workbook* book, const TableSheet& sheet, std::uint32_t sheet_rows,
                                const std::function<void(std::int64_t)>& progress) {
  SheetFormats formats{workbook_add_format(book), workbook_add_format(book), workbook_add_format(book)};
  format_set_bold(formats.bold);
  format_set_num_format(formats.whole, "#,##0");
  format_set_num_format(formats.decimal, "#,##0.000");
  // Must agree with the division in SheetsFor, or rows would be lost. With 10 rows and
  // `sheet_rows` 4, the parts start at 0, 3, 6 and 9 and take 3, 3, 3 and 1.
  const std::int64_t per_sheet = std::max<std::int64_t>(1, static_cast<std::int64_t>(sheet_rows) - 1);
  const std::int64_t sheets = SheetsFor(sheet.rows, sheet_rows);
  for (std::int64_t i = 0; i < sheets; ++i) {
    lxw_worksheet* ws = workbook_add_worksheet(book, SheetPartName(sheet.name, i).c_str());
    if (ws == nullptr) return std::string(EN_("cannot be written"));
    const std::int64_t first = i * per_sheet;
    if (auto f = FillPart(ws, formats, sheet, first, std::min(per_sheet, sheet.rows - first), progress)) return f;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteTableWorkbook(const TableSheet& sheet, const std::string& workbook,
                                              const TableWorkbookOptions& options,
                                              const std::function<void(std::int64_t written)>& progress) {
  records::FileInPlace out(workbook, options.replace);
  if (auto reason = out.Create()) return reason;
  records::TemporaryDirectory scratch;
  if (const int error = scratch.Create(out.directory()); error != 0) return records::CannotCreate(error);
  lxw_workbook_options book_options{};
  // In this mode a row is flushed once a later one begins, so FillPart has to write its rows in
  // ascending order.
  book_options.constant_memory = LXW_TRUE;
  std::string scratch_path = scratch.path();
  book_options.tmpdir = scratch_path.data();
  lxw_workbook* book = workbook_new_opt(records::PathThroughDescriptor(out.descriptor()).c_str(), &book_options);
  if (book == nullptr) return std::string(EN_("cannot be created"));
  const std::optional<std::string> filled = Fill(book, sheet, options.sheet_rows, progress);
  errno = 0;
  // Closing assembles the file and frees the book, so it runs even after a failed fill, whose
  // reason then takes precedence.
  const lxw_error closed = workbook_close(book);
  if (filled) return filled;
  if (closed != LXW_NO_ERROR) return std::string(EN_("cannot be written"));
  return out.Finish();
}

}  // namespace ampgen::comparison
