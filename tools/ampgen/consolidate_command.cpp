#include "tools/ampgen/consolidate_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "consolidation/comparison_copy.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/toolkit/console/console_output.h"
#include "platform/toolkit/console/console_progress_window.h"
#include "platform/toolkit/console/console_toolkit.h"
#include "records/data_place.h"
#include "records/record_file.h"
#include "records/server_name.h"
#include "records/zero_terminated.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

constexpr const char* kPrefix = "ampgen consolidate: ";

// The rows of an existing comparison file, 0 when there is none; the reason
// when they cannot be counted. In a directory or on a server alike.
records::Status ExistingRows(const std::string& path, std::int32_t& rows) {
  rows = 0;
  bool taken = false;
  if (records::Status found = records::FindName(path, taken); !found.ok() || !taken) return found;
  records::FileNameVariable name{};
  name.Assign(path);
  records::RecordFile<records::AMP> file(name);
  records::Status status = file.Open(records::Access::kReadOnly);
  if (status.ok()) status = file.Records(rows);
  return status;
}

// A marked row of the directory queue for a file named on the command line.
void AddMarkedRow(Procedure& procedure, const std::string& file) {
  auto& row = procedure.queue.buffer();
  // The file as given opens it; its base name, cut to 13, gives company and branch.
  row.SetName(file);
  row.qma.NAME = records::Latin1Characters(std::filesystem::path(file).filename().string());
  row.qma.DATE = 0;
  row.qma.TIME = 0;
  row.qma.SIZE = 0;
  row.qma.ATTRIB = 0;
  row.qma.MARCA = 1;
  procedure.queue.Add();
}

std::string Plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunConsolidate(const ConsolidateOptions& options, std::ostream& out, std::ostream& err) {
  std::string data = options.data;
  if (data.empty() || data.back() != '/') data += '/';
  if (!records::ZFits<sizeof GLO_PATH>(data)) {
    err << kPrefix << "the data directory has more than " << sizeof GLO_PATH - 1 << " characters\n";
    return kExitUsage;
  }
  for (const auto& f : options.files) {
    // The run opens a file under a name of at most 254 characters.
    if (!records::ZFits<records::FileNameVariable::kCapacity>(f)) {
      // Hidden before it is cut, when the cut would leave a password unknown for one.
      err << kPrefix << records::WithoutSecrets(f).substr(0, 40) << "...: the name has more than "
          << records::FileNameVariable::kCapacity - 1 << " characters\n";
      return kExitUsage;
    }
  }
  if (const auto place = records::CheckPlace(data); !place.ok()) {
    if (records::IsServerName(data))
      err << kPrefix << options.data << ": " << Reason(place) << "\n";
    else
      err << kPrefix << options.data << ": no such data directory\n";
    return kExitFailed;
  }

  std::optional<int> answer;
  if (options.delete_existing) answer = toolkit::kButtonAffirmative;
  if (options.keep_existing) answer = toolkit::kButtonNegative;
  const bool can_ask = ::isatty(STDIN_FILENO) == 1;
  const std::string comparison = data + "AMP.dat";
  if (!answer && !can_ask) {
    // The question would come with nobody to answer it: stop before the
    // run touches anything.
    // Fails closed: rows that cannot be counted may be there.
    std::int32_t rows = 0;
    if (const records::Status counted = ExistingRows(comparison, rows); !counted.ok()) {
      err << kPrefix << comparison << ": its rows cannot be counted: " << Reason(counted) << "\n";
      return kExitFailed;
    }
    if (rows > 0) {
      err << kPrefix << comparison << " already holds " << Plural(rows, "row", "rows")
          << ": give --delete to empty it first or --keep to merge into it\n";
      return kExitUsage;
    }
  }

  toolkit::ConsoleOutput console(stderr);
  toolkit::ConsoleToolkit tk(console, "ampgen consolidate", {answer, can_ask && !answer ? stdin : nullptr});
  Procedure procedure(tk);
  if (!procedure.PrepareWithoutWindow()) return kExitFailed;
  // The counts go to standard output below, each failure to standard error.
  procedure.ShowRunSummary = false;
  // --previous says the format; a file in the other one fails with that reason.
  procedure.AskWhenFormatsDiffer = false;
  records::ZAssign(GLO_PATH, data);
  // An empty mask: the directory part is empty, and the input names are the
  // files as given.
  records::ZAssign(procedure.LOC_PATH, "");
  procedure.LOC_TIPO_AMA = options.previous ? 1 : 0;
  for (const auto& f : options.files) AddMarkedRow(procedure, f);
  if (console.is_terminal())
    procedure.window = std::make_unique<toolkit::ConsoleProgressWindow>(console, GLO_TREG, GLO_INPUT, sizeof GLO_INPUT);

  procedure.ProcessMarked();
  if (procedure.window) procedure.window->Close();
  for (std::size_t i = 0; i < procedure.run_failures.size(); ++i)
    console.Line(kPrefix + Reason(procedure.run_failures[i], procedure.run_failure_details[i]));

  const RunCounts& c = procedure.counts;
  if (c.emptied)
    console.Line(kPrefix + comparison + " was emptied first: its " + Plural(c.rows_emptied, "row is", "rows are") +
                 " in " + ComparisonCopyName(comparison) + " (ampgen restore puts them back)");
  out << Plural(c.files_done, "file done", "files done") << ", " << c.files_failed << " failed; "
      << Plural(c.records_read, "record read", "records read") << ", " << c.records_taken << " taken; "
      << Plural(c.rows_added, "row added", "rows added") << ", " << c.rows_updated << " updated\n"
      << std::flush;
  if (c.ended_early) err << kPrefix << "the run ended early\n";

  return c.files_failed > 0 || c.ended_early || tk.stops() > 0 ? kExitFailed : kExitOk;
}

}  // namespace ampgen::cli
