#include "tools/ampgen/consolidate_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "consolidation/comparison_copy.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/console/console_output.h"
#include "platform/toolkit/console/console_progress_window.h"
#include "platform/toolkit/console/console_toolkit.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/without_secrets.h"
#include "records/zero_terminated.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

using platform::Filled;

constexpr const char* kPrefix = "ampgen consolidate: ";

// The words of a list "a,b,c".
std::vector<std::string> Words(const std::string& list) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    words.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return words;
}

// The rows of an existing comparison file, 0 when there is none; the reason
// when they cannot be counted. In a directory or on a server alike.
records::Status ExistingRows(const std::string& path, std::int32_t& rows) {
  rows = 0;
  bool taken = false;
  if (records::Status found = records::FindName(path, taken); !found.ok() || !taken) return found;
  return CountComparisonRows(path, rows);
}

// The console's words for the module's question, in the language of the
// tool's messages, and the module's texts said in it.
toolkit::ConsoleWording ConsoleWordingOfMessages() {
  toolkit::ConsoleWording w;
  w.yes = _("Yes");
  w.no = _("No");
  w.choices = _("[y/N]");
  w.yes_words = Words(_("y,yes"));
  w.no_words = Words(_("n,no"));
  w.hint = _("Answer y (yes) or n (no).");
  w.taken_as_no = _("taken as no");
  w.no_answer = _("(no answer given)");
  w.run_time_error = _("run-time error %1$s");
  w.shown = Translated;
  return w;
}

// A marked row of the directory queue for a file named on the command line.
void AddMarkedRow(Procedure& procedure, const std::string& file) {
  // The file as given opens it; its base name, cut to 13, gives company and branch.
  procedure.AddToQueue({.name = file}, true, std::filesystem::path(file).filename().string());
}

// Whether the data directory and the files have names the run can hold;
// otherwise says which does not.
bool NamesFit(const std::string& data, const std::vector<std::string>& files, std::ostream& err) {
  if (!records::ZFits<sizeof GLO_PATH>(data)) {
    err << kPrefix
        << Filled(_("the data directory has more than %1$s characters"), {std::to_string(sizeof GLO_PATH - 1)}) << "\n";
    return false;
  }
  for (const auto& f : files) {
    // The run opens a file under a name of at most 254 characters.
    if (!records::ZFits<records::FileNameVariable::kCapacity>(f)) {
      // Hidden before it is cut, when the cut would leave a password unknown for one.
      err << kPrefix << records::WithoutSecrets(f).substr(0, 40) << "...: "
          << Filled(_("the name has more than %1$s characters"),
                    {std::to_string(records::FileNameVariable::kCapacity - 1)})
          << "\n";
      return false;
    }
  }
  return true;
}

// Whether the data directory (`data`, with its "/") is there; otherwise
// says so of the one given.
bool PlaceThere(const std::string& given, const std::string& data, bool verbose, std::ostream& err) {
  const auto place = records::CheckPlace(data);
  if (place.ok()) return true;
  if (records::IsOnServer(data)) err << kPrefix << given << ": " << Reason(place, verbose) << "\n";
  else err << kPrefix << given << ": " << _("no such data directory") << "\n";
  return false;
}

// Without an answer given nor a terminal to ask, the question would come
// with nobody to answer it: the run stops before it touches anything when
// the comparison file holds rows. It fails closed: rows that cannot be
// counted may be there. The exit code of such a stop, if any.
std::optional<int> StoppedWithoutAnswer(const std::string& comparison, bool verbose, std::ostream& err) {
  std::int32_t rows = 0;
  if (const records::Status counted = ExistingRows(comparison, rows); !counted.ok()) {
    err << kPrefix << comparison << ": " << Filled(_("its rows cannot be counted: %1$s"), {Reason(counted, verbose)})
        << "\n";
    return kExitFailed;
  }
  if (rows == 0) return std::nullopt;
  err << kPrefix
      << Filled(P_("%1$s already holds %2$s row: give --delete to empty it first or --keep to merge into it",
                   "%1$s already holds %2$s rows: give --delete to empty it first or --keep to merge into it", rows),
                {comparison, std::to_string(rows)})
      << "\n";
  return kExitUsage;
}

// The run as the window's "Procesar Marcados" would make it, for the files
// given, in the data directory `data`.
void SetUpRun(Procedure& procedure, const ConsolidateOptions& options, const std::string& data,
              toolkit::ConsoleOutput& console) {
  // The counts go to standard output below, each failure to standard error.
  procedure.ShowRunSummary = false;
  // --previous says the format; a file in the other one fails with that reason.
  procedure.AskWhenFormatsDiffer = false;
  records::ZAssign(GLO_PATH, data);
  // An empty mask: the directory part is empty, and the input names are the
  // files as given.
  records::ZAssign(procedure.LOC_PATH, "");
  procedure.LOC_TIPO_AMA = options.previous ? 1 : 0;
  procedure.FormatsFromFiles = options.formats_from_files;
  for (const auto& f : options.files) AddMarkedRow(procedure, f);
  if (console.is_terminal())
    procedure.window =
        std::make_unique<toolkit::ConsoleProgressWindow>(console, GLO_TREG, GLO_INPUT, sizeof GLO_INPUT, Translated);
}

// The run's failures and the emptying first, on standard error; its counts
// on standard output.
void TellOutcome(const Procedure& procedure, const std::string& comparison, bool verbose,
                 toolkit::ConsoleOutput& console, std::ostream& out, std::ostream& err) {
  for (std::size_t i = 0; i < procedure.run_failures.size(); ++i)
    console.Line(kPrefix + Reason(procedure.run_failures[i], procedure.run_failure_details[i], verbose));
  const RunCounts& c = procedure.counts;
  if (c.emptied)
    console.Line(
        kPrefix +
        Filled(P_("%1$s was emptied first: its %2$s row is in %3$s (ampgen restore puts it back)",
                  "%1$s was emptied first: its %2$s rows are in %3$s (ampgen restore puts them back)", c.rows_emptied),
               {comparison, std::to_string(c.rows_emptied), ComparisonCopyName(comparison)}));
  out << Filled(P_("%1$s file done, %2$s failed", "%1$s files done, %2$s failed", c.files_done),
                {std::to_string(c.files_done), std::to_string(c.files_failed)})
      << "; "
      << Filled(P_("%1$s record read, %2$s taken", "%1$s records read, %2$s taken", c.records_read),
                {std::to_string(c.records_read), std::to_string(c.records_taken)})
      << "; "
      << Filled(P_("%1$s row added, %2$s updated", "%1$s rows added, %2$s updated", c.rows_added),
                {std::to_string(c.rows_added), std::to_string(c.rows_updated)})
      << "\n"
      << std::flush;
  if (c.ended_early) err << kPrefix << _("the run ended early") << "\n";
}

}  // namespace

int RunConsolidate(const ConsolidateOptions& options, std::ostream& out, std::ostream& err) {
  std::string data = options.data;
  if (data.empty() || data.back() != '/') data += '/';
  if (!NamesFit(data, options.files, err)) return kExitUsage;
  if (!PlaceThere(options.data, data, options.verbose, err)) return kExitFailed;

  std::optional<int> answer;
  if (options.delete_existing) answer = toolkit::kButtonAffirmative;
  if (options.keep_existing) answer = toolkit::kButtonNegative;
  const bool can_ask = ::isatty(STDIN_FILENO) == 1;
  const std::string comparison = data + "AMP.dat";
  if (!answer && !can_ask)
    if (const auto stopped = StoppedWithoutAnswer(comparison, options.verbose, err)) return *stopped;

  toolkit::ConsoleOutput console(stderr);
  toolkit::ConsoleToolkit tk(console, "ampgen consolidate", {answer, can_ask && !answer ? stdin : nullptr},
                             ConsoleWordingOfMessages());
  Procedure procedure(tk);
  if (!procedure.PrepareWithoutWindow()) return kExitFailed;
  SetUpRun(procedure, options, data, console);
  procedure.ProcessMarked();
  if (procedure.window) procedure.window->Close();
  TellOutcome(procedure, comparison, options.verbose, console, out, err);
  const RunCounts& c = procedure.counts;
  return c.files_failed > 0 || c.ended_early || tk.stops() > 0 ? kExitFailed : kExitOk;
}

}  // namespace ampgen::cli
