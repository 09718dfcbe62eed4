/*
 * Shows what changed in the comparison file in a window of tables, and writes Excel workbooks from
 * it. Procedure::ShowDifferences checks that the file is there and has rows, then puts one reader,
 * a summary and three lists over it and gives them to the toolkit, whose callback leads to
 * ExportWorkbook. From there one way writes the whole comparison, and the other, through ExportTab
 * and SheetOfTab, a single sheet. Both ask for the path in WorkbookPath, open the comparison file
 * anew and end in TellWritten. Both also need the reader's index, so nothing is exported before it
 * is complete.
 */
#include "window/differences_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "comparison/comparison_workbook.h"
#include "comparison/table_workbook.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/layouts/latin1.h"
#include "records/temporary_files.h"
#include "records/zero_terminated.h"
#include "window/differences_tables.h"

namespace ampgen {
namespace {

constexpr const char* kCaption = "Diferencias de AMP.dat";

// The workbook writer's reasons, which the command-line tool gives in
// English, as the window gives them.
std::string SpanishReason(const std::string& reason) {
  // Taken from strerror, not written out, because the detail is compared with the system's own
  // wording, which depends on the library and the locale.
  static const std::pair<const char*, const char*> kSystem[] = {
      {std::strerror(ENOSPC), "no queda espacio en el disco"},
      {std::strerror(EACCES), "no hay permiso"},
      {std::strerror(EPERM), "no hay permiso"},
      {std::strerror(ENOENT), "la carpeta no existe"},
      {std::strerror(EROFS), "el disco es de solo lectura"},
      {std::strerror(EDQUOT), "se ha agotado la cuota de disco"},
      {std::strerror(EISDIR), "es una carpeta"},
  };
  // Matched as beginnings of the reason. None is the beginning of another, so their order does not
  // matter; a new one has to keep that.
  static const std::pair<const char*, const char*> kReasons[] = {
      {"already exists", "ya existe"},
      {"exists and is not a plain file", "existe y no es un archivo"},
      {"is the comparison file itself", "es el propio archivo de comparación"},
      {"changed while it was being read", "el archivo de comparación cambió mientras se leía"},
      {"cannot be created", "no se pudo crear"},
      {"cannot be written", "no se pudo escribir"},
      {"cannot be put in place", "no se pudo poner con su nombre"},
      {"cannot be read", "no se pudo leer el archivo de comparación"},
  };
  for (const auto& [english, spanish] : kReasons) {
    if (!reason.starts_with(english)) continue;
    // What follows the known beginning is the detail. "cannot be written: No space left on device"
    // leaves "No space left on device", which becomes "no se pudo escribir: no queda espacio en el
    // disco".
    std::string detail = reason.substr(std::strlen(english));
    if (detail.starts_with(": ")) detail = detail.substr(2);
    // Only a detail equal to the whole system text is replaced; another stays as it came.
    for (const auto& [system, words] : kSystem)
      if (detail == system) detail = words;
    // A detail in parentheses is dropped, and the Spanish reason stands alone.
    return detail.empty() || detail.starts_with(" (") ? spanish : std::string(spanish) + ": " + detail;
  }
  // A reason with no known beginning is shown untranslated, so that it is not lost.
  return reason;
}

std::string Rows(std::int64_t n) { return std::to_string(n) + (n == 1 ? " fila" : " filas"); }

// Where the workbook goes by default: beside the comparison file, or home
// when that is on a server. Whole from the root: the save dialog would put
// a relative one under its own folder once more.
std::string WorkbookDirectory(const std::string& file) {
  if (!records::IsOnServer(file)) {
    std::error_code ec;
    // Resolved against the working directory: under /w, "d1" gives /w/d1. The error code keeps a
    // failure from throwing, and the directory is then used as it was given.
    const std::filesystem::path whole = std::filesystem::absolute(records::DirectoryOf(file), ec);
    return ec ? records::DirectoryOf(file) : whole.lexically_normal().string();
  }
  const char* home = std::getenv("HOME");
  // An unset HOME and an empty one both end in the working directory.
  return home != nullptr && *home != '\0' ? home : ".";
}

// The tables of the window, for exporting the one in sight.
struct ShownTables {
  // Borrowed, like the pointers below: the tables belong to ShowDifferences and have to outlive
  // the export.
  SummaryTable& summary;
  // Tab n is kinds[n - 1], as tab 0 is the summary.
  std::vector<KindTable*> kinds;  // the tabs after the summary, in order
};

// Where the user wants the workbook, proposing `name` beside the comparison
// file; empty when the user gave none or would not replace a workbook.
std::string WorkbookPath(toolkit::Toolkit& tk, const std::string& file, const std::string& name, bool& replace) {
  std::string directory = WorkbookDirectory(file);
  // The test for empty comes first because back() may not be called on an empty string.
  if (!directory.empty() && directory.back() != '/') directory += '/';
  std::string path = tk.AskSaveFile("Exportar a Excel", directory + name, "Libro de Excel (*.xlsx)");
  if (path.empty()) return {};
  // Added before looking whether the name is taken, so that the question is about the file that
  // would be written: "informe" is looked up as "informe.xlsx".
  if (!path.ends_with(".xlsx")) path += ".xlsx";
  // Becomes true only after a yes, and is then passed on to the writer.
  replace = false;
  if (records::NameTaken(path)) {
    // "No" is the default button, and whatever answer is not a yes gives up the export.
    if (tk.Message("El libro " + path + " ya existe. ¿Reemplazarlo?", kCaption, toolkit::Icon::kQuestion,
                   toolkit::kButtonSetYesNo,
                   {"Se perderá lo que tiene ahora.", toolkit::kButtonNegative}) != toolkit::kButtonAffirmative)
      return {};
    replace = true;
  }
  return path;
}

// Tells how the writing went, and offers to open the workbook.
void TellWritten(toolkit::Toolkit& tk, const std::string& path, std::int64_t rows, const std::string& failed_file,
                 const std::string& reason) {
  using toolkit::Icon;
  // An empty reason means success; the callers turn a missing failure into one.
  if (!reason.empty()) {
    tk.Message("No se pudo escribir el libro " + path + ".", kCaption, Icon::kExclamation, toolkit::kButtonSetDefault,
               {failed_file + ": " + SpanishReason(reason)});
    return;
  }
  // The order of the conditions matters: the document is opened only after a yes, and the last
  // message appears only when that opening fails.
  if (tk.Message("Libro escrito: " + path + " (" + Rows(rows) + ").", kCaption, Icon::kAsterisk,
                 toolkit::kButtonSetYesNo,
                 {"¿Abrirlo ahora con el programa de hojas de cálculo?"}) == toolkit::kButtonAffirmative &&
      !tk.OpenDocument(path))
    tk.Message("No hay un programa que abra " + path + ".", kCaption, Icon::kExclamation, toolkit::kButtonSetDefault);
}

// The sheet of the tab in sight: its rows as they are shown, read on the
// writing thread from a file of its own.
comparison::TableSheet SheetOfTab(const std::string& file, const DifferencesReader& reader, const ShownTables& tables,
                                  int tab, RowPages& pages) {
  comparison::TableSheet sheet;
  // The cast gives both branches one type, the base class. For tab 3 the source is kinds[2].
  toolkit::TableSource& source =
      tab == 0 ? static_cast<toolkit::TableSource&>(tables.summary) : *tables.kinds[static_cast<std::size_t>(tab - 1)];
  for (const auto& c : source.Columns()) sheet.columns.push_back({c.title, c.number, c.decimals});
  const std::string kept = tab == 0 ? tables.summary.Kept() : tables.kinds[static_cast<std::size_t>(tab - 1)]->Kept();
  sheet.name = tab == 0 ? "Resumen" : tables.kinds[static_cast<std::size_t>(tab - 1)]->name();
  sheet.heading = std::string(kCaption) + " (" + file + "): " + sheet.name + (kept.empty() ? "" : "; " + kept);
  if (tab == 0) {
    // A copy of the cells, held by a shared pointer that the function below keeps, so it lives as
    // long as the sheet and does not depend on this call.
    auto lines = std::make_shared<std::vector<std::vector<toolkit::ListSource::Cell>>>(tables.summary.ShownCells());
    sheet.rows = static_cast<std::int64_t>(lines->size());
    sheet.cells = [lines](std::int64_t r, std::vector<comparison::SheetCell>& cells) {
      const auto& line = (*lines)[static_cast<std::size_t>(r)];
      // Fills as many cells as it is handed and does not resize them, so the caller sizes the
      // vector, to no more than the line has.
      for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = {line[c].text, line[c].number};
    };
    return sheet;
  }
  const KindTable& kind = *tables.kinds[static_cast<std::size_t>(tab - 1)];
  // Also a copy: the rows and their order stay those of this moment while the workbook is written.
  auto positions = std::make_shared<std::vector<std::uint32_t>>(kind.ShownPositions());
  // Only the address of the index's keys is given, so the reader has to outlive these pages.
  pages.Use(&reader.index().block_keys);
  sheet.rows = static_cast<std::int64_t>(positions->size());
  // The positions are shared with the function but the pages are held by reference: the caller
  // keeps them alive until the last row is written.
  sheet.cells = [positions, &pages, row_class = kind.row_class()](std::int64_t r,
                                                                  std::vector<comparison::SheetCell>& cells) {
    const records::AMP& row = pages.Row((*positions)[static_cast<std::size_t>(r)]);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // RowCell numbers the columns by the kind of row, so c has to mean the same column here as
      // in the headings taken from the table above.
      const toolkit::ListSource::Cell cell = RowCell(row, row_class, static_cast<int>(c));
      cells[c] = {cell.text, cell.number};
    }
  };
  return sheet;
}

// The tab in sight, as it is shown, in a workbook of one sheet.
void ExportTab(toolkit::Toolkit& tk, const std::string& file, const DifferencesReader& reader,
               const ShownTables& tables, int tab) {
  // Separate from the pages the window's lists read through, so that the export does not disturb
  // them. Declared before the sheet, which refers to them.
  RowPages pages;
  std::int32_t rows = 0;
  if (auto failure = pages.Open(file, rows)) {
    TellWritten(tk, file, 0, file, *failure);
    return;
  }
  const comparison::TableSheet sheet = SheetOfTab(file, reader, tables, tab, pages);
  std::string name = WorkbookNameFor(reader.index().report);
  // Five is the length of ".xlsx": "comparacion-2024-03.xlsx" becomes "comparacion-2024-03-Solo
  // anterior.xlsx", and the loop below then turns the blank into a dash.
  name.insert(name.size() - 5, "-" + sheet.name);
  for (char& c : name) c = c == ' ' ? '-' : c;
  bool replace = false;
  const std::string path = WorkbookPath(tk, file, name, replace);
  if (path.empty()) return;
  // Outside the function that does the work, which sets it by reference; it is read once
  // RunWithProgress has returned.
  std::optional<std::string> failure;
  tk.RunWithProgress("Escribiendo " + path + "…", [&](const toolkit::Toolkit::ProgressReport& report) {
    failure = comparison::WriteTableWorkbook(sheet, path, {.replace = replace}, [&](std::int64_t written) {
      // The maximum with 1 avoids dividing by zero for a tab without rows. 250 rows of 1000 report
      // 25.
      report(static_cast<int>(written * 100 / std::max<std::int64_t>(sheet.rows, 1)));
    });
  });
  // A failure to read rows is kept by the pages and not returned by the writer. Without this look
  // it would be told as a success; the writer's own failure goes first.
  if (!failure && !pages.failure().empty()) failure = pages.failure();
  TellWritten(tk, path, sheet.rows, path, failure.value_or(""));
}

// "Exportar a Excel…": the same workbook as `ampgen report --xlsx`, or the
// tab in sight as it is shown.
void ExportWorkbook(toolkit::Toolkit& tk, const std::string& file, const DifferencesReader& reader,
                    const ShownTables& tables, int tab) {
  using toolkit::Icon;
  // Everything below reads the index, which may be used only once the first reading is over; a
  // reading that failed is turned away too.
  if (!reader.indexed() || !reader.failure().empty()) {
    tk.Message("El archivo de comparación aún se está leyendo; exporte cuando termine.", kCaption, Icon::kAsterisk,
               toolkit::kButtonSetDefault);
    return;
  }
  // A tab of 0 or less counts as the summary, here and where ExportTab is called.
  const std::string tab_name = tab <= 0 ? "Resumen" : tables.kinds[static_cast<std::size_t>(tab - 1)]->name();
  const int what = tk.Message(
      "¿Qué quiere exportar?", kCaption, Icon::kQuestion,
      toolkit::kButtonAffirmative | toolkit::kButtonAlternative | toolkit::kButtonCancel,
      {.informative = "Todo el libro: lo mismo que \"ampgen report --xlsx\", con todas las filas.\n\"" + tab_name +
                      "\" como se ve: sus filas con los filtros, la búsqueda y el orden de ahora.",
       .default_answer = toolkit::kButtonAffirmative,
       .labels = {{toolkit::kButtonAffirmative, "Todo el libro"},
                  {toolkit::kButtonAlternative, "\"" + tab_name + "\" como se ve"},
                  {toolkit::kButtonCancel, "Cancelar"}},
       .details = {}});
  // SheetOfTab takes only 0 for the summary and would index the lists with tab - 1 for a negative
  // number, hence the maximum.
  if (what == toolkit::kButtonAlternative) return ExportTab(tk, file, reader, tables, std::max(tab, 0));
  if (what != toolkit::kButtonAffirmative) return;
  bool replace = false;
  const std::string path = WorkbookPath(tk, file, WorkbookNameFor(reader.index().report), replace);
  if (path.empty()) return;
  comparison::WrittenWorkbook written;
  tk.RunWithProgress("Escribiendo " + path + "…", [&](const toolkit::Toolkit::ProgressReport& report) {
    comparison::ComparisonRows rows;
    // A file that does not open is told through the same fields the writer fills, with the
    // comparison file as the one that failed.
    if (auto reason = rows.Open(file)) {
      written.failed_file = file;
      written.reason = *reason;
      return;
    }
    written = comparison::WriteComparisonWorkbook(
        rows, file, path, {.replace = replace}, [&](std::int64_t done, std::int64_t all) {
          report(static_cast<int>(done * 100 / std::max<std::int64_t>(all, 1)));
        });
  });
  TellWritten(tk, path, written.rows, written.failed_file, written.reason);
}

// A year or month that names a workbook: digits, and nothing else.
bool AllDigits(const std::string& text) {
  // Compared as a range because isdigit is undefined for negative char values, which bytes above
  // 127 can be. An empty text does not count as digits.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

toolkit::TableWindowDefinition DifferencesWindowDefinition() {
  toolkit::TableWindowDefinition w;
  w.title = kCaption;
  // The letter after each "&" is its keyboard shortcut. Those of the labels, buttons and filters
  // of this window all differ, so a new one needs a free letter.
  w.search_label = "&Buscar:";
  // Tooltips are sentences, as every other of the module's; the field
  // itself shows only what to type.
  w.search_placeholder = "Documento o nombre (Ctrl+F)";
  w.search_hint =
      "Deja las filas cuyo documento o nombre contiene lo escrito, sin contar mayúsculas ni acentos; "
      "Escape lo borra.";
  w.close_text = "&Cerrar";
  // Its position is kExportButton, and button_hints follows the same order.
  w.buttons = {"E&xportar a Excel…"};
  w.print_text = "&Imprimir…";
  w.print_hint = "Imprime la pestaña que se ve, con sus filtros y su orden, apaisada y con los títulos en cada página.";
  w.button_hints = {
      "Escribe el mismo libro que \"ampgen report --xlsx\": un resumen, las tres listas y todas las filas."};
  w.width = 175;
  w.height = 32;
  // The name under which the window's size, tab, order and filters are kept; another name would
  // start from nothing.
  w.remembered_as = "diferencias";
  using toolkit::TableFilter;
  // Sized and filled by the enumeration the tables use, so that each value reaches them under the
  // same index.
  w.filters.resize(kDifferencesFilters);
  w.filters[kFilterPeriod] = {TableFilter::Kind::kChoice, "&Periodo:", "Solo las filas de un periodo.", "Todos"};
  w.filters[kFilterCompany] = {TableFilter::Kind::kChoice, "&Empresa:", "Solo las filas de una empresa.", "Todas"};
  w.filters[kFilterBranch] = {TableFilter::Kind::kChoice, "S&ucursal:", "Solo las filas de una sucursal.", "Todas"};
  w.filters[kFilterService] = {TableFilter::Kind::kChoice, "Ser&vicio:", "Solo las filas de un servicio.", "Todos"};
  // Counts either way: with 300.000, a difference of -300000 is kept as well.
  w.filters[kFilterAtLeast] = {
      TableFilter::Kind::kAmount, "Sólo diferencias de &al menos:",
      "Solo las filas cuyo IBC o cotización difiere en al menos este importe, en más o en menos.", ""};
  w.filters[kFilterChanged] = {TableFilter::Kind::kChoice,
                               "Ca&mbió:", "En Cambios, solo las filas en que cambió este valor.", "Cualquiera"};
  // Placed among the filters but keeps no row out: it only sets the level the summary adds up by.
  w.filters[kFilterGroupBy] = {
      TableFilter::Kind::kChoice,
      "A&grupar por:", "Cómo suma el Resumen: por periodo y empresa, o por uno de ellos, la sucursal o el servicio.",
      "Periodo y empresa"};
  // Repeats labels, tab names and keys, so a change to one of them has to be made here too.
  w.help_text =
      "Esta ventana muestra lo que cambió entre la autoliquidación anterior y la actual, según AMP.dat.\n\n"
      "Resumen: por periodo y empresa, las filas y el IBC y la cotización anteriores y actuales, con sus "
      "diferencias (actual menos anterior).\n"
      "Solo anterior: las filas que solo trajo el formato anterior.\n"
      "Solo actual: las que solo trajo el formato actual.\n"
      "Cambios: las que traen los dos con otro IBC u otra cotización.\n\n"
      "Un clic en el título de una columna ordena por ella; otro clic, al revés.\n"
      "Buscar (Ctrl+F): filtra por documento o nombre mientras escribe (quinones encuentra QUIÑONES); Escape "
      "borra la búsqueda, y con ella vacía cierra la ventana.\n"
      "Periodo, Empresa, Sucursal y Servicio dejan solo las filas de uno; \"Sólo diferencias de al menos\", las "
      "que difieren en IBC o cotización al menos en ese importe; Cambió, en Cambios, las que cambiaron en ese "
      "valor. Las cuentas de las pestañas y el Resumen siguen a los filtros.\n"
      "Agrupar por: el Resumen suma por periodo y empresa, o por periodo, empresa, sucursal o servicio, con una "
      "línea de total en negrita.\n"
      "Cambios muestra también los días y la tarifa, y en Cambió qué valores difieren.\n"
      "Ctrl+Tab pasa a la pestaña siguiente; Tab, al control siguiente; las flechas recorren las filas.\n"
      "Exportar a Excel… escribe el libro de la comparación, o la pestaña que se ve tal como se ve.\n"
      "Imprimir… imprime la pestaña que se ve (también en PDF), apaisada, con los títulos en cada página.\n"
      "La ventana vuelve a abrirse con el tamaño, la pestaña, el orden y los filtros con que se cerró.\n"
      "Cerrar (o Escape) cierra esta ventana.";
  return w;
}

std::string WorkbookNameFor(const comparison::ComparisonReport& report) {
  // The year and month are texts of the data: one holding "/" or ".." would
  // propose a workbook in another directory.
  std::string latest;
  // Periods such as "2024-02" and "2024-03" compare as texts in the order of time, so the greatest
  // text is the latest.
  for (const auto& t : report.totals)
    if (AllDigits(t.ano) && AllDigits(t.mes)) latest = std::max(latest, comparison::Period(t.ano, t.mes));
  // ExportTab counts on the name ending in ".xlsx".
  return "comparacion" + (latest.empty() ? std::string() : "-" + latest) + ".xlsx";
}

void Procedure::ShowDifferences() {
  using toolkit::Icon;
  // The file name is appended directly, so the path has to bring its own final "/".
  const std::string file = std::string(records::TrimTrailingBlanks(records::ZView(GLO_PATH))) + "AMP.dat";
  if (!records::NameTaken(file)) {
    toolkit_.Message("No hay diferencias que mostrar: " + file + " no existe.", kCaption, Icon::kAsterisk,
                     toolkit::kButtonSetDefault, {"Se crea al procesar los archivos marcados."});
    return;
  }
  // Shared by the three lists, which hold it by reference; declared before them, it is destroyed
  // after them.
  RowPages pages;
  std::int32_t rows = 0;
  // Also gives the number of rows, which tells an empty file and is what the reader expects to
  // read.
  if (auto failure = pages.Open(file, rows)) {
    toolkit_.Message("No se pudo abrir " + file + ": " + *failure, kCaption, Icon::kExclamation,
                     toolkit::kButtonSetDefault);
    return;
  }
  if (rows == 0) {
    toolkit_.Message("No hay diferencias que mostrar: " + file + " no tiene filas.", kCaption, Icon::kAsterisk,
                     toolkit::kButtonSetDefault);
    return;
  }
  // The reader goes last, once no table asks anything of it.
  DifferencesReader reader(file, rows);
  SummaryTable summary(reader);
  KindTable only_previous(reader, pages, comparison::RowClass::kOnlyPrevious, "Solo anterior");
  KindTable only_current(reader, pages, comparison::RowClass::kOnlyCurrent, "Solo actual");
  KindTable changed(reader, pages, comparison::RowClass::kChanged, "Cambios");
  // The order of the tables is that of the tabs, and the lists given to ExportWorkbook have to
  // follow it, or the export would write another tab.
  const bool shown = toolkit_.ShowTables(
      DifferencesWindowDefinition(), {&summary, &only_previous, &only_current, &changed}, [&](int, int tab) {
        ExportWorkbook(toolkit_, file, reader, {summary, {&only_previous, &only_current, &changed}}, tab);
      });
  if (!shown)
    toolkit_.Message("La ventana de diferencias no está disponible aquí.", kCaption, Icon::kAsterisk,
                     toolkit::kButtonSetDefault, {"\"ampgen report " + file + "\" muestra lo mismo en la consola."});
}

}  // namespace ampgen
