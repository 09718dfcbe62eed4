// The question before a run about marked files in the other format than
// the check box says: the commonest slip of the two runs, which would
// otherwise fail file by file. Its answers switch the check box and run,
// run as it is, or run nothing.
#include <string>
#include <utility>
#include <vector>

#include "entry/procedure.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/amv_record.h"
#include "records/data_place.h"
#include "records/layouts/latin1.h"
#include "records/zero_terminated.h"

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

}  // namespace

bool Procedure::AskAboutOtherFormat() {
  const bool previous = LOC_TIPO_AMA == 1;
  const records::RecordLayout& other = previous ? records::kAmnLayout : records::kAmvLayout;
  // The names as the run opens them: the mask's directory part and the whole name.
  const std::string_view mask = records::ZView(LOC_PATH);
  const auto last = mask.rfind('/');
  const std::string directory(
      records::TrimTrailingBlanks(last == std::string_view::npos ? std::string_view{} : mask.substr(0, last + 1)));
  std::vector<std::string> in_other;
  for (int i = 1; i <= queue.Records(); ++i) {
    const records::DirectoryRow& row = std::as_const(queue).at(i);
    if (row.qma.MARCA != 1) continue;
    const records::RecordLayout* layout = nullptr;
    if (records::LayoutOfFile(directory + std::string(row.FullName()), layout).ok() && layout == &other)
      in_other.emplace_back(row.FullName());
  }
  if (in_other.empty()) return true;

  const char* format = previous ? "actual" : "anterior";
  const std::string text =
      std::string("Hay archivos marcados en el formato ") + format + ", pero \"Autoliquidacion Anterior\" " +
      (previous ? "está marcada" : "no está marcada") + ": se leerían en el formato " +
      (previous ? "anterior" : "actual") + " y no se incorporarían.";
  toolkit::MessageOptions options;
  options.informative = std::string("En el formato ") + format + ": " + NameList(in_other) + ".";
  options.default_answer = toolkit::kButtonAffirmative;
  options.labels = {{toolkit::kButtonAffirmative, previous ? "Quitar la marca y seguir" : "Marcarla y seguir"},
                    {toolkit::kButtonNegative, "Seguir así"},
                    {toolkit::kButtonCancel, "Cancelar"}};
  const int answer =
      toolkit_.Message(text, kCaption, toolkit::Icon::kQuestion,
                       toolkit::kButtonAffirmative | toolkit::kButtonNegative | toolkit::kButtonCancel, options);
  if (answer == toolkit::kButtonAffirmative) {
    LOC_TIPO_AMA = previous ? 0 : 1;
    RefreshWindow();  // the check box as the run reads
  }
  return answer != toolkit::kButtonCancel;
}

}  // namespace ampgen
