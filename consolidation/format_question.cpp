// The question before a run about marked files in the other format than
// the check box says: the commonest slip of the two runs, which would
// otherwise fail file by file. With files of both formats marked, its first
// answer runs them in two passes, each in its own format; the others switch
// the check box and run, run as it is, or run nothing.
#include <string>
#include <vector>

#include "consolidation/marked_file_looks.h"
#include "entry/procedure.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/amv_record.h"

namespace ampgen {
namespace {

constexpr const char* kCaption = "Formato de los archivos";
// More names than these make the box taller than the window.
constexpr std::size_t kNamesShown = 8;

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) list += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kNamesShown) list += " y " + std::to_string(names.size() - kNamesShown) + " más";
  return list;
}

std::string BaseName(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The marked files of each format, by their names in the list.
struct MarkedFormats {
  std::vector<std::string> previous, current;
};

MarkedFormats FormatsOf(const std::vector<FileLook>& looks) {
  MarkedFormats formats;
  for (const FileLook& look : looks) {
    if (look.row == 0) continue;  // the comparison file
    if (look.layout == &records::kAmvLayout) formats.previous.push_back(BaseName(look.name));
    if (look.layout == &records::kAmnLayout) formats.current.push_back(BaseName(look.name));
  }
  return formats;
}

std::string SwitchLabel(bool previous) { return previous ? "Quitar la marca y seguir" : "Marcarla y seguir"; }

}  // namespace

void Procedure::TakeFormatsFromFiles(const std::vector<FileLook>& looks) {
  const MarkedFormats formats = FormatsOf(looks);
  batch_two_passes = !formats.previous.empty() && !formats.current.empty();
  if (!batch_two_passes && !formats.previous.empty()) LOC_TIPO_AMA = 1;
  if (!batch_two_passes && !formats.current.empty()) LOC_TIPO_AMA = 0;
}

bool Procedure::AskAboutOtherFormat(const std::vector<FileLook>& looks) {
  batch_two_passes = false;
  const bool previous = LOC_TIPO_AMA == 1;
  const MarkedFormats formats = FormatsOf(looks);
  const std::vector<std::string>& in_other = previous ? formats.current : formats.previous;
  if (in_other.empty()) return true;
  const bool both = !(previous ? formats.previous : formats.current).empty();

  const char* format = previous ? "actual" : "anterior";
  toolkit::MessageOptions options;
  options.default_answer = toolkit::kButtonAffirmative;
  int buttons = toolkit::kButtonAffirmative | toolkit::kButtonNegative | toolkit::kButtonCancel;
  std::string text;
  if (both) {
    text = "Hay archivos marcados de los dos formatos, y \"Autoliquidacion Anterior\" " +
           std::string(previous ? "está marcada" : "no está marcada") + ": los del formato " + format +
           " se leerían en el otro y no se incorporarían.\n"
           "En dos pasadas se procesan primero los del formato anterior, con la casilla marcada, y luego los del "
           "actual, sin ella, conservando las filas de la primera.";
    options.informative = "En el formato anterior: " + NameList(formats.previous) +
                          ".\nEn el formato actual: " + NameList(formats.current) + ".";
    options.labels = {{toolkit::kButtonAffirmative, "Procesar en dos pasadas"},
                      {toolkit::kButtonAlternative, SwitchLabel(previous)},
                      {toolkit::kButtonNegative, "Seguir así"},
                      {toolkit::kButtonCancel, "Cancelar"}};
    buttons |= toolkit::kButtonAlternative;
  } else {
    text = std::string("Hay archivos marcados en el formato ") + format + ", pero \"Autoliquidacion Anterior\" " +
           (previous ? "está marcada" : "no está marcada") + ": se leerían en el formato " +
           (previous ? "anterior" : "actual") + " y no se incorporarían.";
    options.informative = std::string("En el formato ") + format + ": " + NameList(in_other) + ".";
    options.labels = {{toolkit::kButtonAffirmative, SwitchLabel(previous)},
                      {toolkit::kButtonNegative, "Seguir así"},
                      {toolkit::kButtonCancel, "Cancelar"}};
  }
  const int answer = toolkit_.Message(text, kCaption, toolkit::Icon::kQuestion, buttons, options);
  if (both && answer == toolkit::kButtonAffirmative) {
    batch_two_passes = true;
  } else if (answer == toolkit::kButtonAffirmative || answer == toolkit::kButtonAlternative) {
    LOC_TIPO_AMA = previous ? 0 : 1;
    RefreshWindow();  // the check box as the run reads
  }
  return answer != toolkit::kButtonCancel;
}

}  // namespace ampgen
