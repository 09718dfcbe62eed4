// The end of a run in the window: the list made afresh, and one message
// that says what the run did, offering to look at the differences and,
// after an emptying, to undo it.
#include <string>

#include "consolidation/comparison_copy.h"
#include "consolidation/run_summary.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/data_place.h"
#include "records/layouts/latin1.h"
#include "records/zero_terminated.h"

namespace ampgen {
namespace {

constexpr const char* kCaption = "Generacion ";

// The comparison file, and the directory of the marked files when it is
// another than the data directory: the summary says where the rows went.
RunPlaces SummaryPlaces(const Procedure& procedure) {
  RunPlaces places;
  places.comparison = std::string(records::ZView(GLO_OUPUT));
  const std::string data(records::TrimTrailingBlanks(records::ZView(GLO_PATH)));
  const std::string inputs(records::TrimTrailingBlanks(records::ZView(procedure.batch_directory_part)));
  if (!inputs.empty() && !records::SamePlace(inputs, data)) places.other_directory = inputs;
  return places;
}

// What the summary offers beside "Aceptar": the differences, unless the
// run left the comparison file without rows, and undoing an emptying.
std::vector<toolkit::MessageOptions::Offer> Offers(const RunCounts& run) {
  std::vector<toolkit::MessageOptions::Offer> offers;
  if (run.rows_after != 0)
    offers.push_back(
        {toolkit::kButtonFurther, "Ver diferencias", "Muestra qué cambió en AMP.dat (también Ctrl+D en la ventana)."});
  if (run.emptied)
    offers.push_back(
        {toolkit::kButtonUndo, "Deshacer",
         "Vuelve a poner AMP.dat como estaba antes de vaciarlo; lo que hizo el proceso queda en AMP.dat.anterior."});
  return offers;
}

}  // namespace

// The window shows the marks and the progress as the run left them, and
// one message says what the run did.
void Procedure::EndOfRun(const RunCounts& before, const RunCounts* between) {
  if (window) window->EndBusy();
  RelistKeepingMarks();
  RefreshWindow();
  if (!ShowRunSummary) return;
  const bool trouble = !run_failures.empty();
  toolkit::MessageOptions options;
  // The store's own words, for whoever looks closer.
  for (std::size_t i = 0; i < run_failure_details.size(); ++i)
    if (!run_failure_details[i].empty())
      options.details += (options.details.empty() ? "" : "\n") + run_failures[i] + " (" + run_failure_details[i] + ")";
  const RunCounts run = Difference(counts, before);
  options.offers = Offers(run);
  const std::string text = between == nullptr
                               ? RunSummaryText(run, SummaryPlaces(*this), MarkedRows(), run_failures)
                               : TwoPassSummaryText(Difference(*between, before), Difference(counts, *between),
                                                    SummaryPlaces(*this), MarkedRows(), run_failures);
  const int answer = toolkit_.Message(text, kCaption, trouble ? toolkit::Icon::kExclamation : toolkit::Icon::kAsterisk,
                                      toolkit::kButtonSetDefault, options);
  if (answer == toolkit::kButtonFurther) ShowDifferences();
  if (answer == toolkit::kButtonUndo) UndoEmptying();
}

// "Deshacer": what `ampgen restore` does, said in the window.
void Procedure::UndoEmptying() {
  const std::string comparison(records::ZView(GLO_OUPUT));
  Restored restored;
  const LeftByRun left{run_left_comparison, run_left_copy};
  const records::Status undone = RestoreComparisonCopy(comparison, restored, &left);
  RelistKeepingMarks();
  if (!undone.ok()) {
    toolkit_.Message("No se pudo deshacer: " + ShownName(comparison) + ": " + undone.reason(), kCaption,
                     toolkit::Icon::kExclamation, toolkit::kButtonSetDefault,
                     {.informative = {}, .default_answer = 0, .labels = {}, .details = undone.detail()});
    return;
  }
  toolkit_.Message(UndoneText(comparison, restored.rows, restored.replaced_rows), kCaption, toolkit::Icon::kAsterisk,
                   toolkit::kButtonSetDefault);
}

}  // namespace ampgen
