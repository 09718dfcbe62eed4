// The batch run behind "Procesar Marcados": every file marked in the list is
// read in the format the check box selects and merged into the comparison
// file, each file in a transaction of its own, so that the comparison file
// holds every input file wholly or not at all.
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "consolidation/comparison_copy.h"
#include "consolidation/run_lock.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/data_place.h"
#include "platform/text/phrase.h"
#include "records/file_names.h"
#include "records/layouts/latin1.h"
#include "records/postgres/name.h"
#include "records/store_backend.h"
#include "records/zero_terminated.h"
#include "consolidation/run_summary.h"

namespace ampgen {
namespace {

using platform::Filled;

constexpr const char* kCaption = "Generacion ";
constexpr std::size_t kNameLength = sizeof records::QMA::NAME;  // 13
constexpr char kSeparator = '/';

std::string TooLong() {
  return Filled(ES_("el nombre pasa de %1$s caracteres"), {std::to_string(records::FileNameVariable::kCapacity - 1)});
}

// A file of the run that could not be opened, read, written or emptied, and why.
constexpr const char* kCannotOpen = ES_("No se pudo abrir %1$s: %2$s");
constexpr const char* kCannotRead = ES_("No se pudo leer %1$s: %2$s");
// The comparison file could not take a file's rows, which the run then left out.
constexpr const char* kWriteStopped =
    ES_("No se pudo escribir en %1$s: %2$s. No se incorporó nada de %3$s y el proceso se detuvo.");

// Why a name that carries a password is refused, or nothing for a name
// that carries none.
std::optional<std::string> SecretRefusal(const std::string& name) {
  if (records::WithoutSecrets(name) == name) return std::nullopt;
  records::ServerName parsed;
  return records::ParseServerName(name, parsed).reason();
}

void AddCounts(RunCounts& total, const RunCounts& file) {
  total.records_read += file.records_read;
  total.records_taken += file.records_taken;
  total.rows_added += file.rows_added;
  total.rows_updated += file.rows_updated;
}

// While another program writes the comparison file on a server, the
// progress shows whom the run waits for, where it shows the file in hand.
class WaitShownInProgress final : public records::LockWaitListener {
 public:
  explicit WaitShownInProgress(toolkit::Window* window) : window_(window) {
    records::SetLockWaitListener(this);
  }
  ~WaitShownInProgress() override { records::SetLockWaitListener(nullptr); }
  WaitShownInProgress(const WaitShownInProgress&) = delete;
  WaitShownInProgress& operator=(const WaitShownInProgress&) = delete;

  void Waiting(const std::string& /*name*/, const std::string& holder) override {
    records::ZAssign(GLO_INPUT, Filled(ES_("esperando a %1$s"), {holder}));
    if (window_ != nullptr) window_->Display();
  }

 private:
  toolkit::Window* window_;
};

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

}  // namespace

void Procedure::ProcessMarkedFile() {
  if (LOC_TIPO_AMA == 1) {
    // The company and branch: characters 4 and 5, and 6 to 8, of the name
    // (QMA:NAME holds one byte per character).
    const std::string_view name = qma().NAME.view();
    wrk.EMP_SS = name.substr(3, 2);
    wrk.SUCURSAL = name.substr(5, 3);
    ReadPreviousFormat();
  } else {
    ReadCurrentFormat();
  }
}

void Procedure::ProcessMarked() {
  if (AskWhenFormatsDiffer && !AskAboutOtherFormat()) return;
  // Failures are told all together at the end of the run.
  if (window) window->BeginBusy();
  run_failures.clear();
  run_failure_details.clear();
  counts.ended_early = false;
  counts.emptied = false;
  counts.rows_emptied = 0;
  const RunCounts before = counts;
  // No message shows a password, of a name refused for one neither.
  auto report = [this](const std::string& text, const records::Status& why = records::Status::Ok()) {
    run_failures.push_back(records::WithoutSecrets(text));
    run_failure_details.push_back(records::WithoutSecrets(why.detail()));
  };
  auto& comparison = AMPFile();
  // Ends the run: the comparison file as it was before the file in hand,
  // and the progress back at 0.
  auto end_run = [&](const std::string& text, const records::Status& why = records::Status::Ok()) {
    comparison.Rollback().Ignore();
    report(text, why);
    counts.ended_early = true;
    GLO_TREG = 0;
    batch_progress_label[0] = '\0';
    comparison.Close();
    EndOfRun(before);
  };

  // 1. The comparison file's name.
  const std::string output = std::string(records::TrimTrailingBlanks(records::ZView(GLO_PATH))) + "AMP.dat";
  if (!records::ZFits<sizeof GLO_OUPUT>(output)) {
    // Cut, it would name another file.
    report(Filled(kCannotOpen, {output, TooLong()}));
    counts.ended_early = true;
    GLO_TREG = 0;
    EndOfRun(before);
    return;
  }
  records::ZAssign(GLO_OUPUT, output);
  records::ComparisonFileName.Assign(output);

  // Held until the run returns, after the comparison file is closed.
  RunLock one_run_at_a_time;
  if (records::Status locked = one_run_at_a_time.Acquire(output, records::StoreBackend::BusyTimeout()); !locked.ok()) {
    report(Filled(kCannotOpen, {output, locked.reason()}), locked);
    counts.ended_early = true;
    GLO_TREG = 0;
    EndOfRun(before);
    return;
  }

  // 2 and 3. Open it, and offer to empty it when it holds rows.
  if (records::Status opened = comparison.Open(); !opened.ok())
    return end_run(Filled(kCannotOpen, {output, opened.reason()}), opened);
  std::int32_t rows = 0;
  if (records::Status counted = comparison.Records(rows); !counted.ok())
    return end_run(Filled(kCannotRead, {output, counted.reason()}), counted);
  const int marked = MarkedRows();
  if (rows != 0) {
    // Return and Escape keep the rows; what is at stake is said under the question.
    toolkit::MessageOptions at_stake;
    at_stake.informative = EmptyingAtStake(output, rows, marked == 0);
    at_stake.default_answer = toolkit::kButtonNegative;
    const int answer = toolkit_.Message(ES_("Existe Archivos Generados  - Los Borra?"), kCaption,
                                        toolkit::Icon::kExclamation, toolkit::kButtonSetYesNo, at_stake);
    if (answer == toolkit::kButtonAffirmative) {
      comparison.Close();
      // Never merge into a file the user asked to empty; its rows stay in the copy.
      if (records::Status emptied = comparison.EmptyKeeping(ComparisonCopyName(output)); !emptied.ok())
        return end_run(Filled(ES_("No se pudo vaciar %1$s: %2$s"), {output, emptied.reason()}), emptied);
      counts.emptied = true;
      counts.rows_emptied = rows;
      if (records::Status reopened = comparison.Open(); !reopened.ok())
        return end_run(Filled(kCannotOpen, {output, reopened.reason()}), reopened);
    } else if (records::Status whole = comparison.store().CheckEveryRecordReads(); !whole.ok()) {
      // The rows kept must read back as every reader reads them: a merge
      // into a file that some row or page spoils would leave a file that
      // export and the report refuse.
      return end_run(Filled(kCannotRead, {output, whole.reason()}), whole);
    }
  }

  // 4. The directory part: the mask up to and including its last separator.
  const std::string_view mask = records::ZView(LOC_PATH);
  const auto last = mask.rfind(kSeparator);
  batch_separator_position = last == std::string_view::npos ? 0 : static_cast<double>(last + 1);
  records::ZAssign(batch_directory_part, last == std::string_view::npos ? std::string_view{} : mask.substr(0, last + 1));
  const std::string directory(records::TrimTrailingBlanks(records::ZView(batch_directory_part)));

  // 5. Every row marked 1, in queue order.
  const int count = queue.Records();
  int in_hand = 0;
  for (int i = 1; i <= count; ++i) {
    if (!queue.Get(i)) toolkit_.Stop(queue.error());
    GLO_TREG = 0;
    if (qma().MARCA != 1) continue;
    records::ZAssign(batch_progress_label,
                     Filled(ES_("archivo %1$s de %2$s"), {std::to_string(++in_hand), std::to_string(marked)}));

    // The store takes trailing blanks for padding: a name that really ends
    // in one would open the file of the name without it.
    if (const std::string_view full = queue.buffer().FullName(); !full.empty() && full.back() == ' ') {
      report(Filled(kCannotOpen, {directory + std::string(full), ES_("el nombre termina en blanco")}));
      ++counts.files_failed;
      continue;  // left marked
    }
    // The whole name, padded to the 13 characters of the list's name field.
    std::string name(queue.buffer().FullName());
    if (const std::size_t characters = records::Utf8CharacterCount(name); characters < kNameLength)
      name.append(kNameLength - characters, ' ');
    const std::string input = directory + name;
    const std::string shown(records::TrimTrailingBlanks(input));
    if (!records::ZFits<sizeof GLO_INPUT>(input)) {
      report(Filled(kCannotOpen, {shown, TooLong()}));
      ++counts.files_failed;
      continue;  // left marked
    }
    // Refused before the progress shows it.
    if (const auto refusal = SecretRefusal(shown)) {
      report(Filled(kCannotOpen, {shown, *refusal}));
      ++counts.files_failed;
      continue;  // left marked
    }
    records::ZAssign(GLO_INPUT, input);
    records::InputFileName.Assign(input);

    const bool previous = LOC_TIPO_AMA == 1;
    records::KeyedRecordStore& source = previous ? AMVFile().store() : AMNFile().store();
    std::int32_t n = 0;
    records::Status ready = source.Open();
    if (ready.ok()) ready = source.Records(n);
    if (!ready.ok()) {
      source.Close();
      report(Filled(kCannotOpen, {shown, ready.reason()}), ready);
      ++counts.files_failed;
      continue;  // left marked
    }
    LOC_TOTAL = n;
    LOC_CONTADOR = 0;
    batch_record_count = n;

    if (n != 0) {
      file_counts = {};
      batch_read_status = records::Status::Ok();
      batch_write_status = records::Status::Ok();
      records::Status begun;
      {
        WaitShownInProgress waiting(window.get());
        begun = comparison.Begin();
      }
      records::ZAssign(GLO_INPUT, input);  // what the wait may have shown there
      if (!begun.ok()) {
        source.Close();
        return end_run(Filled(ES_("No se pudo escribir en %1$s: %2$s"), {output, begun.reason()}), begun);
      }
      ProcessMarkedFile();
      if (!batch_write_status.ok()) {
        source.Close();
        return end_run(Filled(kWriteStopped, {output, batch_write_status.reason(), shown}), batch_write_status);
      }
      if (!batch_read_status.ok()) {
        comparison.Rollback().Ignore();
        source.Close();
        report(Filled(ES_("No se pudo leer %1$s: %2$s. No se incorporó nada de este archivo."),
                      {shown, batch_read_status.reason()}),
               batch_read_status);
        ++counts.files_failed;
        continue;  // left marked
      }
      if (records::Status committed = comparison.Commit(); !committed.ok()) {
        source.Close();
        return end_run(Filled(kWriteStopped, {output, committed.reason(), shown}), committed);
      }
      AddCounts(counts, file_counts);
    } else {
      // The bar and the name as they are now, not as the file before left them.
      if (window) window->Display();
      toolkit_.Message(Filled(ES_("Autoliquidacion %1$s sin registros"), {records::ZView(GLO_INPUT)}), "",
                       toolkit::Icon::kAsterisk, toolkit::kButtonSetDefault);
      ++counts.files_empty;
    }
    source.Close();
    ++counts.files_done;
    qma().MARCA = 0;
    queue.Put();
  }

  // 6.
  GLO_TREG = 0;
  batch_progress_label[0] = '\0';
  comparison.Close();
  EndOfRun(before);
}

// The window shows the marks and the progress as the run left them, and
// one message says what the run did.
void Procedure::EndOfRun(const RunCounts& before) {
  if (window) window->EndBusy();
  RefreshWindow();
  if (!ShowRunSummary) return;
  const bool trouble = !run_failures.empty();
  toolkit::MessageOptions options;
  // The store's own words, for whoever looks closer.
  for (std::size_t i = 0; i < run_failure_details.size(); ++i)
    if (!run_failure_details[i].empty())
      options.details += (options.details.empty() ? "" : "\n") + run_failures[i] + " (" + run_failure_details[i] + ")";
  if (toolkit_.MessageOffering(
          RunSummaryText(Difference(counts, before), SummaryPlaces(*this), MarkedRows(), run_failures), kCaption,
          trouble ? toolkit::Icon::kExclamation : toolkit::Icon::kAsterisk, "Ver diferencias",
          "Muestra qué cambió en AMP.dat (también Ctrl+D en la ventana).", options) == toolkit::kButtonFurther)
    ShowDifferences();
}

int Procedure::MarkedRows() const {
  int marked = 0;
  for (int i = 1; i <= queue.Records(); ++i) marked += queue.at(i).qma.MARCA == 1 ? 1 : 0;
  return marked;
}

}  // namespace ampgen
