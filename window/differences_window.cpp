#include "window/differences_window.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "comparison/comparison_workbook.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/temporary_files.h"
#include "records/zero_terminated.h"
#include "window/differences_tables.h"

namespace ampgen {
namespace {

constexpr const char* kCaption = "Diferencias de AMP.dat";

// The workbook writer's reasons, which the command-line tool gives in
// English, as the window gives them.
std::string SpanishReason(const std::string& reason) {
  static const std::pair<const char*, const char*> kSystem[] = {
      {std::strerror(ENOSPC), "no queda espacio en el disco"}, {std::strerror(EACCES), "no hay permiso"},
      {std::strerror(EPERM), "no hay permiso"},                 {std::strerror(ENOENT), "la carpeta no existe"},
      {std::strerror(EROFS), "el disco es de solo lectura"},    {std::strerror(EDQUOT), "se ha agotado la cuota de disco"},
      {std::strerror(EISDIR), "es una carpeta"},
  };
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
    std::string detail = reason.substr(std::strlen(english));
    if (detail.starts_with(": ")) detail = detail.substr(2);
    for (const auto& [system, words] : kSystem)
      if (detail == system) detail = words;
    return detail.empty() || detail.starts_with(" (") ? spanish : std::string(spanish) + ": " + detail;
  }
  return reason;
}

std::string Rows(std::int64_t n) { return std::to_string(n) + (n == 1 ? " fila" : " filas"); }

// Where the workbook goes by default: beside the comparison file, or home
// when that is on a server. Whole from the root: the save dialog would put
// a relative one under its own folder once more.
std::string WorkbookDirectory(const std::string& file) {
  if (!records::IsOnServer(file)) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(records::DirectoryOf(file), ec);
    return ec ? records::DirectoryOf(file) : whole.lexically_normal().string();
  }
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? home : ".";
}

// "Exportar a Excel…": the same workbook as `ampgen report --xlsx`.
void ExportWorkbook(toolkit::Toolkit& tk, const std::string& file, const DifferencesReader& reader) {
  using toolkit::Icon;
  if (!reader.indexed() || !reader.failure().empty()) {
    tk.Message("El archivo de comparación aún se está leyendo; exporte cuando termine.", kCaption, Icon::kAsterisk,
               toolkit::kButtonSetDefault);
    return;
  }
  std::string directory = WorkbookDirectory(file);
  if (!directory.empty() && directory.back() != '/') directory += '/';
  std::string path = tk.AskSaveFile("Exportar a Excel", directory + WorkbookNameFor(reader.index().report),
                                    "Libro de Excel (*.xlsx)");
  if (path.empty()) return;
  if (!path.ends_with(".xlsx")) path += ".xlsx";
  bool replace = false;
  if (records::NameTaken(path)) {
    if (tk.Message("El libro " + path + " ya existe. ¿Reemplazarlo?", kCaption, Icon::kQuestion,
                   toolkit::kButtonSetYesNo, {"Se perderá lo que tiene ahora.", toolkit::kButtonNegative}) !=
        toolkit::kButtonAffirmative)
      return;
    replace = true;
  }
  comparison::WrittenWorkbook written;
  tk.RunWithProgress("Escribiendo " + path + "…", [&](const toolkit::Toolkit::ProgressReport& report) {
    comparison::ComparisonRows rows;
    if (auto reason = rows.Open(file)) {
      written.failed_file = file;
      written.reason = *reason;
      return;
    }
    written = comparison::WriteComparisonWorkbook(rows, file, path, {.replace = replace},
                                                  [&](std::int64_t done, std::int64_t all) {
                                                    report(static_cast<int>(done * 100 / std::max<std::int64_t>(all, 1)));
                                                  });
  });
  if (!written.reason.empty()) {
    tk.Message("No se pudo escribir el libro " + path + ".", kCaption, Icon::kExclamation, toolkit::kButtonSetDefault,
               {written.failed_file + ": " + SpanishReason(written.reason)});
    return;
  }
  if (tk.Message("Libro escrito: " + path + " (" + Rows(written.rows) + ").", kCaption, Icon::kAsterisk,
                 toolkit::kButtonSetYesNo, {"¿Abrirlo ahora con el programa de hojas de cálculo?"}) ==
          toolkit::kButtonAffirmative &&
      !tk.OpenDocument(path))
    tk.Message("No hay un programa que abra " + path + ".", kCaption, Icon::kExclamation, toolkit::kButtonSetDefault);
}

}  // namespace

toolkit::TableWindowDefinition DifferencesWindowDefinition() {
  toolkit::TableWindowDefinition w;
  w.title = kCaption;
  w.search_label = "&Buscar:";
  w.search_hint = "Documento o nombre (Ctrl+F)";
  w.close_text = "&Cerrar";
  w.buttons = {"E&xportar a Excel…"};
  w.button_hints = {"Escribe el mismo libro que \"ampgen report --xlsx\": un resumen, las tres listas y todas las filas."};
  w.width = 175;
  w.height = 32;
  w.remembered_as = "diferencias";
  using toolkit::TableFilter;
  w.filters.resize(kDifferencesFilters);
  w.filters[kFilterPeriod] = {TableFilter::Kind::kChoice, "&Periodo:", "Solo las filas de un periodo.", "Todos"};
  w.filters[kFilterCompany] = {TableFilter::Kind::kChoice, "&Empresa:", "Solo las filas de una empresa.", "Todas"};
  w.filters[kFilterBranch] = {TableFilter::Kind::kChoice, "S&ucursal:", "Solo las filas de una sucursal.", "Todas"};
  w.filters[kFilterService] = {TableFilter::Kind::kChoice, "Ser&vicio:", "Solo las filas de un servicio.", "Todos"};
  w.filters[kFilterAtLeast] = {TableFilter::Kind::kAmount, "Sólo diferencias de &al menos:",
                               "Solo las filas cuyo IBC o cotización difiere en al menos este importe, en más o en menos.",
                               ""};
  w.filters[kFilterChanged] = {TableFilter::Kind::kChoice, "Ca&mbió:",
                               "En Cambios, solo las filas en que cambió este valor.", "Cualquiera"};
  w.filters[kFilterGroupBy] = {TableFilter::Kind::kChoice, "A&grupar por:",
                               "Cómo suma el Resumen: por periodo y empresa, o por uno de ellos, la sucursal o el servicio.",
                               "Periodo y empresa"};
  w.help_text =
      "Esta ventana muestra lo que cambió entre la autoliquidación anterior y la actual, según AMP.dat.\n\n"
      "Resumen: por periodo y empresa, las filas y el IBC y la cotización anteriores y actuales, con sus "
      "diferencias (actual menos anterior).\n"
      "Solo anterior: las filas que solo trajo el formato anterior.\n"
      "Solo actual: las que solo trajo el formato actual.\n"
      "Cambios: las que traen los dos con otro IBC u otra cotización.\n\n"
      "Un clic en el título de una columna ordena por ella; otro clic, al revés.\n"
      "Buscar (Ctrl+F): filtra por documento o nombre mientras escribe.\n"
      "Ctrl+Tab pasa a la pestaña siguiente; Tab, al control siguiente; las flechas recorren las filas.\n"
      "Exportar a Excel… escribe el libro de la comparación.\n"
      "Cerrar (o Escape) cierra esta ventana.";
  return w;
}

std::string WorkbookNameFor(const comparison::ComparisonReport& report) {
  std::string latest;
  for (const auto& t : report.totals) latest = std::max(latest, comparison::Period(t.ano, t.mes));
  return "comparacion" + (latest.empty() ? std::string() : "-" + latest) + ".xlsx";
}

void Procedure::ShowDifferences() {
  using toolkit::Icon;
  const std::string file = std::string(records::TrimTrailingBlanks(records::ZView(GLO_PATH))) + "AMP.dat";
  if (!records::NameTaken(file)) {
    toolkit_.Message("No hay diferencias que mostrar: " + file + " no existe.", kCaption, Icon::kAsterisk,
                     toolkit::kButtonSetDefault, {"Se crea al procesar los archivos marcados."});
    return;
  }
  RowPages pages;
  std::int32_t rows = 0;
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
  const bool shown = toolkit_.ShowTables(DifferencesWindowDefinition(),
                                         {&summary, &only_previous, &only_current, &changed},
                                         [&](int) { ExportWorkbook(toolkit_, file, reader); });
  if (!shown)
    toolkit_.Message("La ventana de diferencias no está disponible aquí.", kCaption, Icon::kAsterisk,
                     toolkit::kButtonSetDefault, {"\"ampgen report " + file + "\" muestra lo mismo en la consola."});
}

}  // namespace ampgen
