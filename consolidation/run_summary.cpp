#include "consolidation/run_summary.h"

namespace ampgen {
namespace {

std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

RunCounts Difference(const RunCounts& after, const RunCounts& before) {
  RunCounts d;
  d.files_done = after.files_done - before.files_done;
  d.files_failed = after.files_failed - before.files_failed;
  d.records_read = after.records_read - before.records_read;
  d.records_taken = after.records_taken - before.records_taken;
  d.rows_added = after.rows_added - before.rows_added;
  d.rows_updated = after.rows_updated - before.rows_updated;
  d.files_empty = after.files_empty - before.files_empty;
  d.ended_early = after.ended_early;
  return d;
}

std::string RunSummaryText(const RunCounts& run, int left_marked, const std::vector<std::string>& failures) {
  std::string text;
  if (run.files_done == 0 && run.files_failed == 0 && !run.ended_early) {
    text = "No había archivos marcados: AMP.dat no ha cambiado.";
  } else {
    text = run.ended_early ? "El proceso se detuvo antes de terminar.\n" : "Proceso terminado.\n";
    text += "Archivos incorporados a AMP.dat: " + std::to_string(run.files_done - run.files_empty);
    if (run.files_empty > 0) text += " (y " + Count(run.files_empty, "archivo", "archivos") + " sin registros)";
    text += "\nFilas añadidas: " + std::to_string(run.rows_added) +
            "; filas actualizadas: " + std::to_string(run.rows_updated) + ".";
  }
  if (left_marked > 0) {
    text += "\n" + Count(left_marked, "archivo queda marcado", "archivos quedan marcados") +
            (run.ended_early ? ": no se procesaron." : ": no se pudieron incorporar.");
  }
  if (!failures.empty()) {
    text += "\n";
    for (const auto& f : failures) text += "\n" + f;
  }
  return text;
}

}  // namespace ampgen
