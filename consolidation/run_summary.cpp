/*
 * Turns the counts of a batch run into the Spanish text shown to the user. Difference first cuts
 * one run or pass out of running totals; RunSummaryText and TwoPassSummaryText then join the
 * emptying, the account of the files and what follows it. The pieces carry their own line breaks,
 * at the end for the emptying and at the start for what follows the files, so their order cannot
 * change freely. Names are shortened for display only, while the copy's name is made from the full
 * one.
 */
#include "consolidation/run_summary.h"

#include "consolidation/comparison_copy.h"
#include "platform/text/phrase.h"
#include "records/layouts/latin1.h"

namespace ampgen {
namespace {

// A message box grows no wider than this many characters of a name; the
// end kept is the longer part.
constexpr std::size_t kShownCharacters = 60;
// 20 characters of head, one for the ellipsis and 39 of tail make 60. It must stay below
// kShownCharacters, or the unsigned subtraction in ShownName wraps.
constexpr std::size_t kShownHead = 20;

// Only exactly 1 takes the singular; zero reads "0 filas".
std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The byte where the UTF-8 character number `n` (from 0) starts.
std::size_t ByteOfCharacter(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // Continuation bytes have the top bits 10. In "añb" the second byte of "ñ" is skipped, so
    // character 2 starts at byte 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (n-- == 0) break;
  }
  // When the text has too few characters this is its size, still a valid start for substr.
  return i;
}

// The directory is dropped before the copy's name is made, so messages name the copy without its
// path.
std::string CopyBaseName(const std::string& comparison) {
  const auto slash = comparison.rfind('/');
  return ComparisonCopyName(slash == std::string::npos ? comparison : comparison.substr(slash + 1));
}

// The files merged, the records read and the rows written.
std::string FilesAndRows(const RunCounts& run, const std::string& shown) {
  // files_done includes the files without records: 5 done with 2 empty reads as 3 merged "(y 2
  // archivos sin registros)".
  std::string text = "Archivos incorporados a " + shown + ": " + std::to_string(run.files_done - run.files_empty);
  if (run.files_empty > 0) text += " (y " + Count(run.files_empty, "archivo", "archivos") + " sin registros)";
  text += "\nRegistros leídos: " + std::to_string(run.records_read);
  // The clause appears only when something was passed over: 100 read and 90 taken give 10.
  if (const long long passed = run.records_read - run.records_taken; passed > 0)
    text += "; pasados por alto: " + std::to_string(passed) + " (de casos distintos de 00 y 0)";
  text += ".\nFilas añadidas: " + std::to_string(run.rows_added) +
          "; filas actualizadas: " + std::to_string(run.rows_updated) + ".";
  return text;
}

std::string WhatWasDone(const RunCounts& run, const std::string& shown) {
  // All three must hold before saying that nothing was marked: a failed file or an early stop also
  // leaves files_done at 0. After an emptying the text cannot claim the file is unchanged.
  if (run.files_done == 0 && run.files_failed == 0 && !run.ended_early)
    return run.emptied ? "No había archivos marcados: no se incorporó nada."
                       : "No había archivos marcados: " + shown + " no ha cambiado.";
  // A run with failed files still reads as finished; AfterTheFiles lists the failures.
  return (run.ended_early ? "El proceso se detuvo antes de terminar.\n" : "Proceso terminado.\n") +
         FilesAndRows(run, shown);
}

// Each pass of a run in two, under its heading.
std::string WhatBothPassesDid(const RunCounts& first, const RunCounts& second, const std::string& shown) {
  std::string text = second.ended_early || first.ended_early ? "El proceso se detuvo antes de terminar.\n"
                                                             : "Proceso terminado en dos pasadas.\n";
  text += "\n1.ª pasada, formato anterior (\"Autoliquidacion Anterior\" marcada):\n" + FilesAndRows(first, shown);
  // A first pass that stopped early leaves out the second's heading and its counts.
  if (!first.ended_early)
    text +=
        "\n\n2.ª pasada, formato actual (sin marcar), conservando las filas de la 1.ª:\n" + FilesAndRows(second, shown);
  return text;
}

// What follows the account of the files: where they were, what stays
// marked, and every failure.
std::string AfterTheFiles(const RunCounts& run, const RunPlaces& places, const std::string& shown, int left_marked,
                          const std::vector<std::string>& failures) {
  std::string text;
  // Said only when at least one file with records was merged; otherwise there are no rows to
  // locate.
  if (!places.other_directory.empty() && run.files_done > run.files_empty)
    text += "\nLos archivos son de " + ShownName(places.other_directory) + "; sus filas están en " + shown +
            ", el archivo de comparación del directorio de datos.";
  if (left_marked > 0) {
    // The same marked files mean two things: never reached after an early stop, or tried and
    // failed after a full run.
    text += "\n" + Count(left_marked, "archivo queda marcado", "archivos quedan marcados") +
            (run.ended_early ? ": no se procesaron." : ": no se pudieron incorporar.");
  }
  if (!failures.empty()) {
    // This break ends the line before, and the one ahead of the first failure leaves a blank line
    // between them.
    text += "\n";
    for (const auto& f : failures) text += "\n" + f;
  }
  return text;
}

// Empty when nothing was emptied, so callers can put it in front unconditionally.
std::string EmptiedLine(const RunCounts& run, const RunPlaces& places, const std::string& shown) {
  if (!run.emptied) return {};
  return shown + " vaciado: " + Count(run.rows_emptied, "fila borrada", "filas borradas") +
         "; se guardó una copia en " + CopyBaseName(places.comparison) + ".\n";
}

}  // namespace

// Counts are subtracted, so 7 files done after 4 give 3. The two flags, rows_emptied and
// rows_after describe a state and are taken from `after` as they stand. A new field in RunCounts
// must be added here in one way or the other, or it keeps its default.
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
  d.emptied = after.emptied;
  d.rows_emptied = after.rows_emptied;
  d.rows_after = after.rows_after;
  return d;
}

std::string ShownName(std::string_view name) {
  const std::size_t characters = records::Utf8CharacterCount(name);
  if (characters <= kShownCharacters) return std::string(name);
  const std::size_t head = ByteOfCharacter(name, kShownHead);
  // Of 100 characters the tail starts at number 61 and keeps 39. Both cuts fall on character
  // starts, so no UTF-8 sequence is split.
  const std::size_t tail = ByteOfCharacter(name, characters - (kShownCharacters - kShownHead - 1));
  return std::string(name.substr(0, head)) + "…" + std::string(name.substr(tail));
}

// Whole phrases, which the command line finds and translates.
std::string EmptyingAtStake(const std::string& comparison, std::int32_t rows, bool nothing_marked) {
  // Number and marking each change the wording, hence four full phrases instead of pieces joined
  // with Count, which a lookup by phrase would not find.
  const char* phrase = nothing_marked ? (rows == 1 ? ES_("%1$s tiene %2$s fila; se guardará una copia en %3$s.\n"
                                                         "No hay archivos marcados: Sí solo vacía el archivo.")
                                                   : ES_("%1$s tiene %2$s filas; se guardará una copia en %3$s.\n"
                                                         "No hay archivos marcados: Sí solo vacía el archivo."))
                                      : (rows == 1 ? ES_("%1$s tiene %2$s fila; se guardará una copia en %3$s")
                                                   : ES_("%1$s tiene %2$s filas; se guardará una copia en %3$s"));
  // The order of the values is that of %1$s, %2$s and %3$s in each of the four phrases.
  return platform::Filled(phrase, {ShownName(comparison), std::to_string(rows), CopyBaseName(comparison)});
}

std::string RunSummaryText(const RunCounts& run, const RunPlaces& places, int left_marked,
                           const std::vector<std::string>& failures) {
  const std::string shown = ShownName(places.comparison);
  // Said first, whatever else the run did: the rows are no longer in the file.
  return EmptiedLine(run, places, shown) + WhatWasDone(run, shown) +
         AfterTheFiles(run, places, shown, left_marked, failures);
}

std::string TwoPassSummaryText(const RunCounts& first, const RunCounts& second, const RunPlaces& places,
                               int left_marked, const std::vector<std::string>& failures) {
  const std::string shown = ShownName(places.comparison);
  // Only the fields that AfterTheFiles reads are combined; the others keep the first pass's
  // values. If AfterTheFiles comes to use another count, it must be added here too.
  RunCounts both = first;
  both.files_done += second.files_done;
  both.files_empty += second.files_empty;
  both.ended_early = first.ended_early || second.ended_early;
  // The emptying is taken from the first pass alone, so it is told once, ahead of both accounts.
  return EmptiedLine(first, places, shown) + WhatBothPassesDid(first, second, shown) +
         AfterTheFiles(both, places, shown, left_marked, failures);
}

// `rows` is what the file holds again, `run_rows` what moved to the copy. Both have one type, so
// swapped arguments would compile and give a plausible but false message.
std::string UndoneText(const std::string& comparison, std::int32_t rows, std::int32_t run_rows) {
  const std::string shown = ShownName(comparison);
  return "Deshecho: " + shown + " tiene otra vez " + Count(rows, "fila", "filas") + ", las de antes de vaciarlo.\n" +
         "Lo que dejó el proceso (" + Count(run_rows, "fila", "filas") + ") quedó en " + CopyBaseName(comparison) +
         "; Deshacer de nuevo, o \"ampgen restore\", lo vuelve a poner.";
}

}  // namespace ampgen
