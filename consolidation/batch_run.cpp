// The batch run behind "Procesar Marcados": every file marked in the list is
// read in the format the check box selects and merged into the comparison
// file, each file in a transaction of its own, so that the comparison file
// holds every input file wholly or not at all.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "consolidation/comparison_copy.h"
#include "consolidation/marked_file_looks.h"
#include "consolidation/run_lock.h"
#include "consolidation/run_summary.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/text/phrase.h"
#include "records/data_place.h"
#include "records/file_names.h"
#include "records/layouts/amv_record.h"
#include "records/layouts/latin1.h"
#include "records/store_backend.h"
#include "records/without_secrets.h"
#include "records/zero_terminated.h"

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

// The comparison file's name: the host's data directory and "AMP.dat".
std::string ComparisonName() { return std::string(records::TrimTrailingBlanks(records::ZView(GLO_PATH))) + "AMP.dat"; }

// The mask up to and including its last separator; empty when it has none.
std::string_view DirectoryPart(std::string_view mask) {
  const auto last = mask.rfind(kSeparator);
  return last == std::string_view::npos ? std::string_view{} : mask.substr(0, last + 1);
}

// What a run of the marked rows looks into first: the comparison file when
// it is there, and every marked file, each by the name the run opens.
std::vector<FileLook> LooksOfTheRun(Procedure& p) {
  std::vector<FileLook> looks;
  if (const std::string comparison = ComparisonName(); records::NameTaken(comparison))
    looks.push_back({.row = 0, .name = comparison, .layout = nullptr, .failure = {}, .held = false});
  const std::string directory(records::TrimTrailingBlanks(DirectoryPart(records::ZView(p.LOC_PATH))));
  for (int i = 1; i <= p.queue.Records(); ++i)
    if (const auto& row = std::as_const(p.queue).at(i); row.qma.MARCA == 1)
      looks.push_back(
          {.row = i, .name = directory + std::string(row.FullName()), .layout = nullptr, .failure = {}, .held = false});
  return looks;
}

const FileLook* LookOf(const std::vector<FileLook>& looks, int row) {
  for (const FileLook& look : looks)
    if (look.row == row) return &look;
  return nullptr;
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
  WaitShownInProgress(toolkit::Window* window, records::KeyedRecordStore& file, int wait_ms)
      : window_(window), file_(file), wait_ms_(wait_ms) {
    file_.SetOptions({.lock_wait_ms = wait_ms_, .lock_waits = this});
  }
  ~WaitShownInProgress() override { file_.SetOptions({.lock_wait_ms = wait_ms_}); }
  WaitShownInProgress(const WaitShownInProgress&) = delete;
  WaitShownInProgress& operator=(const WaitShownInProgress&) = delete;

  void Waiting(const std::string& /*name*/, const std::string& holder) override {
    records::ZAssign(GLO_INPUT, Filled(ES_("esperando a %1$s"), {holder}));
    if (window_ != nullptr) window_->Display();
  }

 private:
  toolkit::Window* window_;
  records::KeyedRecordStore& file_;
  int wait_ms_;
};

// One run of "Procesar Marcados" in hand: the comparison file, the
// directory of the marked files, and how a failure is told or ends the run.
// The run ends with the comparison file closed; the caller then says what
// it did.
// The rows of one pass, by their position in the queue (from 1).
using RowsOfPass = std::vector<bool>;

class BatchRun {
 public:
  // `first`: the run's first pass, which ends when the lock was refused and
  // asks whether to empty the comparison file; a second one finds both done.
  BatchRun(Procedure& procedure, const records::Status& locked, const std::vector<FileLook>& looks,
           const RowsOfPass& rows, bool first)
      : p_(procedure),
        locked_(locked),
        looks_(looks),
        rows_(rows),
        first_(first),
        marked_(MarkedInPass()),
        comparison_(procedure.AMPFile()) {}
  void Go();

 private:
  enum class Outcome { kDone, kLeftMarked, kEnded };
  // No message shows a password, of a name refused for one neither.
  void Report(const std::string& text, const records::Status& why = records::Status::Ok()) {
    p_.run_failures.push_back(records::WithoutSecrets(text));
    p_.run_failure_details.push_back(records::WithoutSecrets(why.detail()));
  }
  // Ends the run before the comparison file opens.
  void EndBeforeOpening(const std::string& text, const records::Status& why = records::Status::Ok()) {
    Report(text, why);
    p_.counts.ended_early = true;
    GLO_TREG = 0;
  }
  void EndRun(const std::string& text, const records::Status& why = records::Status::Ok());
  bool NameComparisonFile();
  bool OpenComparisonFile();
  bool OfferToEmpty(std::int32_t rows);
  void TakeDirectoryPart();
  Outcome ProcessRow(int row, int in_hand);
  bool NameInput(std::string& input, std::string& shown);
  Outcome MergeFile(records::KeyedRecordStore& source, const std::string& input, const std::string& shown);

  int MarkedInPass() const {
    int n = 0;
    for (int i = 1; i <= p_.queue.Records(); ++i)
      n += InPass(i) && std::as_const(p_.queue).at(i).qma.MARCA == 1 ? 1 : 0;
    return n;
  }
  bool InPass(int row) const {
    return static_cast<std::size_t>(row) < rows_.size() && rows_[static_cast<std::size_t>(row)];
  }
  bool HeldByAnother(int row, const std::string& shown);
  // The comparison file's rows, for the count it has when the run closes it.
  void NoteRowsAfter() { p_.counts.rows_after = rows_base_ + (p_.counts.rows_added - added_before_); }

  Procedure& p_;
  const records::Status& locked_;  // how taking the run lock ended, before the looks
  const std::vector<FileLook>& looks_;
  const RowsOfPass& rows_;
  const bool first_;
  const int marked_;
  long long rows_base_ = 0;     // the comparison file's rows when the pass opened it
  long long added_before_ = 0;  // the rows the call had added before this pass
  records::RecordFile<records::AMP>& comparison_;
  std::string output_;     // the comparison file's name
  std::string directory_;  // the marked files' directory
};

// Ends the run: the comparison file as it was before the file in hand,
// and the progress back at 0.
void BatchRun::EndRun(const std::string& text, const records::Status& why) {
  comparison_.Rollback().Ignore();
  Report(text, why);
  p_.counts.ended_early = true;
  GLO_TREG = 0;
  p_.batch_progress_label[0] = '\0';
  NoteRowsAfter();
  comparison_.Close();
}

void BatchRun::Go() {
  if (!NameComparisonFile()) return;
  // Every file of the run waits alike for another program's lock.
  for (auto* file : {&p_.AMPFile().store(), &p_.AMNFile().store(), &p_.AMVFile().store()})
    file->SetOptions({.lock_wait_ms = p_.batch_lock_wait_ms});
  // Held by another program to the end of the look: its reason, and no wait again.
  if (const FileLook* look = LookOf(looks_, 0); look != nullptr && look->held)
    return EndBeforeOpening(Filled(kCannotOpen, {output_, look->failure.reason()}), look->failure);
  if (first_ && !locked_.ok()) return EndBeforeOpening(Filled(kCannotOpen, {output_, locked_.reason()}), locked_);
  added_before_ = p_.counts.rows_added;
  if (!OpenComparisonFile()) return;
  TakeDirectoryPart();

  // 5. Every row marked 1, in queue order.
  const int count = p_.queue.Records();
  int in_hand = 0;
  for (int i = 1; i <= count; ++i) {
    if (!p_.queue.Get(i)) p_.toolkit().Stop(p_.queue.error());
    GLO_TREG = 0;
    if (p_.qma().MARCA != 1 || !InPass(i)) continue;
    if (ProcessRow(i, ++in_hand) == Outcome::kEnded) return;
  }

  // 6.
  GLO_TREG = 0;
  p_.batch_progress_label[0] = '\0';
  NoteRowsAfter();
  comparison_.Close();
}

// 1. The comparison file's name.
bool BatchRun::NameComparisonFile() {
  output_ = ComparisonName();
  if (!records::ZFits<sizeof GLO_OUPUT>(output_)) {
    // Cut, it would name another file.
    EndBeforeOpening(Filled(kCannotOpen, {output_, TooLong()}));
    return false;
  }
  records::ZAssign(GLO_OUPUT, output_);
  records::ComparisonFileName.Assign(output_);
  return true;
}

// 2 and 3. Open it, and offer to empty it when it holds rows.
bool BatchRun::OpenComparisonFile() {
  if (records::Status opened = comparison_.Open(); !opened.ok()) {
    EndRun(Filled(kCannotOpen, {output_, opened.reason()}), opened);
    return false;
  }
  std::int32_t rows = 0;
  if (records::Status counted = comparison_.Records(rows); !counted.ok()) {
    EndRun(Filled(kCannotRead, {output_, counted.reason()}), counted);
    return false;
  }
  rows_base_ = rows;
  // The second pass merges into what the first left.
  return rows == 0 || !first_ || OfferToEmpty(rows);
}

bool BatchRun::OfferToEmpty(std::int32_t rows) {
  // Return and Escape keep the rows; what is at stake is said under the question.
  toolkit::MessageOptions at_stake;
  at_stake.informative = EmptyingAtStake(output_, rows, marked_ == 0);
  at_stake.default_answer = toolkit::kButtonNegative;
  const int answer = p_.toolkit().Message(ES_("Existe Archivos Generados  - Los Borra?"), kCaption,
                                          toolkit::Icon::kExclamation, toolkit::kButtonSetYesNo, at_stake);
  if (answer != toolkit::kButtonAffirmative) {
    // The rows kept must read back as every reader reads them: a merge
    // into a file that some row or page spoils would leave a file that
    // export and the report refuse.
    if (records::Status whole = comparison_.store().CheckEveryRecordReads(); !whole.ok()) {
      EndRun(Filled(kCannotRead, {output_, whole.reason()}), whole);
      return false;
    }
    return true;
  }
  comparison_.Close();
  // Never merge into a file the user asked to empty; its rows stay in the copy.
  if (records::Status emptied = comparison_.EmptyKeeping(ComparisonCopyName(output_)); !emptied.ok()) {
    EndRun(Filled(ES_("No se pudo vaciar %1$s: %2$s"), {output_, emptied.reason()}), emptied);
    return false;
  }
  p_.counts.emptied = true;
  p_.counts.rows_emptied = rows;
  rows_base_ = 0;
  if (records::Status reopened = comparison_.Open(); !reopened.ok()) {
    EndRun(Filled(kCannotOpen, {output_, reopened.reason()}), reopened);
    return false;
  }
  return true;
}

// 4. The directory part: the mask up to and including its last separator.
void BatchRun::TakeDirectoryPart() {
  const std::string_view part = DirectoryPart(records::ZView(p_.LOC_PATH));
  p_.batch_separator_position = static_cast<double>(part.size());
  records::ZAssign(p_.batch_directory_part, part);
  directory_ = std::string(records::TrimTrailingBlanks(records::ZView(p_.batch_directory_part)));
}

// The marked row in hand, the `in_hand`-th of the run: its file opened,
// counted and merged, and the row unmarked; or left marked, with the reason.
BatchRun::Outcome BatchRun::ProcessRow(int row, int in_hand) {
  records::ZAssign(p_.batch_progress_label,
                   Filled(ES_("archivo %1$s de %2$s"), {std::to_string(in_hand), std::to_string(marked_)}));
  std::string input, shown;
  if (!NameInput(input, shown)) {
    ++p_.counts.files_failed;
    return Outcome::kLeftMarked;
  }
  records::ZAssign(GLO_INPUT, input);
  records::InputFileName.Assign(input);
  if (HeldByAnother(row, shown)) return Outcome::kLeftMarked;

  const bool previous = p_.LOC_TIPO_AMA == 1;
  records::KeyedRecordStore& source = previous ? p_.AMVFile().store() : p_.AMNFile().store();
  std::int32_t n = 0;
  records::Status ready = source.Open();
  if (ready.ok()) ready = source.Records(n);
  if (!ready.ok()) {
    source.Close();
    Report(Filled(kCannotOpen, {shown, ready.reason()}), ready);
    ++p_.counts.files_failed;
    return Outcome::kLeftMarked;
  }
  p_.LOC_TOTAL = n;
  p_.LOC_CONTADOR = 0;
  p_.batch_record_count = n;

  if (n != 0) {
    if (const Outcome merged = MergeFile(source, input, shown); merged != Outcome::kDone) return merged;
  } else {
    // The bar and the name as they are now, not as the file before left them.
    if (p_.window) p_.window->Display();
    p_.toolkit().Message(Filled(ES_("Autoliquidacion %1$s sin registros"), {records::ZView(GLO_INPUT)}), "",
                         toolkit::Icon::kAsterisk, toolkit::kButtonSetDefault);
    ++p_.counts.files_empty;
  }
  source.Close();
  ++p_.counts.files_done;
  p_.qma().MARCA = 0;
  p_.queue.Put();
  return Outcome::kDone;
}

// Whether the look before the run found the file held by another program
// to its end; it then fails with that reason, told.
bool BatchRun::HeldByAnother(int row, const std::string& shown) {
  const FileLook* look = LookOf(looks_, row);
  if (look == nullptr || !look->held) return false;
  Report(Filled(kCannotOpen, {shown, look->failure.reason()}), look->failure);
  ++p_.counts.files_failed;
  return true;
}

// The input file's name, from the directory and the row's name, and the
// name as messages show it; false, with the reason told, when the run
// cannot open the file by it.
bool BatchRun::NameInput(std::string& input, std::string& shown) {
  // The store takes trailing blanks for padding: a name that really ends
  // in one would open the file of the name without it.
  if (const std::string_view full = p_.queue.buffer().FullName(); !full.empty() && full.back() == ' ') {
    Report(Filled(kCannotOpen, {directory_ + std::string(full), ES_("el nombre termina en blanco")}));
    return false;
  }
  // The whole name, padded to the 13 characters of the list's name field.
  std::string name(p_.queue.buffer().FullName());
  if (const std::size_t characters = records::Utf8CharacterCount(name); characters < kNameLength)
    name.append(kNameLength - characters, ' ');
  input = directory_ + name;
  shown = std::string(records::TrimTrailingBlanks(input));
  if (!records::ZFits<sizeof GLO_INPUT>(input)) {
    Report(Filled(kCannotOpen, {shown, TooLong()}));
    return false;
  }
  // Refused before the progress shows it.
  if (const auto refusal = records::SecretRefusal(shown)) {
    Report(Filled(kCannotOpen, {shown, *refusal}));
    return false;
  }
  return true;
}

// The records of the open input file, merged into the comparison file in a
// transaction of their own.
BatchRun::Outcome BatchRun::MergeFile(records::KeyedRecordStore& source, const std::string& input,
                                      const std::string& shown) {
  p_.file_counts = {};
  p_.batch_read_status = records::Status::Ok();
  p_.batch_write_status = records::Status::Ok();
  records::Status begun;
  {
    WaitShownInProgress waiting(p_.window.get(), comparison_.store(), p_.batch_lock_wait_ms);
    begun = comparison_.Begin();
  }
  records::ZAssign(GLO_INPUT, input);  // what the wait may have shown there
  if (!begun.ok()) {
    source.Close();
    EndRun(Filled(ES_("No se pudo escribir en %1$s: %2$s"), {output_, begun.reason()}), begun);
    return Outcome::kEnded;
  }
  p_.ProcessMarkedFile();
  if (!p_.batch_write_status.ok()) {
    source.Close();
    EndRun(Filled(kWriteStopped, {output_, p_.batch_write_status.reason(), shown}), p_.batch_write_status);
    return Outcome::kEnded;
  }
  if (!p_.batch_read_status.ok()) {
    comparison_.Rollback().Ignore();
    source.Close();
    Report(Filled(ES_("No se pudo leer %1$s: %2$s. No se incorporó nada de este archivo."),
                  {shown, p_.batch_read_status.reason()}),
           p_.batch_read_status);
    ++p_.counts.files_failed;
    return Outcome::kLeftMarked;
  }
  if (records::Status committed = comparison_.Commit(); !committed.ok()) {
    source.Close();
    EndRun(Filled(kWriteStopped, {output_, committed.reason(), shown}), committed);
    return Outcome::kEnded;
  }
  AddCounts(p_.counts, p_.file_counts);
  return Outcome::kDone;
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
  // From the first look on, input to the window is dropped, not played later.
  if (window) window->BeginBusy();
  std::vector<FileLook> looks = LooksOfTheRun(*this);
  // Held from before the looks until the run is over, after the comparison
  // file is closed, and given up before the summary, whose "Deshacer" takes
  // it again.
  auto one_run_at_a_time = std::make_unique<RunLock>();
  RunLockTaken run_lock{.lock = one_run_at_a_time.get(), .comparison = ComparisonName(), .status = {}};
  LookIntoFiles(toolkit_, looks, batch_lock_wait_ms, &run_lock);
  batch_two_passes = false;
  // Refused the lock, the run ends at once and says why, asking nothing.
  if (run_lock.status.ok()) {
    if (FormatsFromFiles) {
      TakeFormatsFromFiles(looks);
    } else if (AskWhenFormatsDiffer && !AskAboutOtherFormat(looks)) {
      if (window) window->EndBusy();
      return;
    }
  }
  // Failures are told all together at the end of the run.
  run_failures.clear();
  run_failure_details.clear();
  counts.ended_early = false;
  counts.emptied = false;
  counts.rows_emptied = 0;
  counts.rows_after = -1;
  const RunCounts before = counts;
  std::optional<RunCounts> between;
  {
    const records::Status& locked = run_lock.status;
    const auto rows = static_cast<std::size_t>(queue.Records()) + 1;
    if (!batch_two_passes) {
      BatchRun(*this, locked, looks, RowsOfPass(rows, true), true).Go();
    } else {
      // The previous-format files with the check box set, then the others with it clear.
      RowsOfPass previous(rows, false);
      for (const FileLook& look : looks)
        if (look.row > 0 && look.layout == &records::kAmvLayout) previous[static_cast<std::size_t>(look.row)] = true;
      RowsOfPass current = previous;
      current.flip();
      LOC_TIPO_AMA = 1;
      BatchRun(*this, locked, looks, previous, true).Go();
      between = counts;
      if (!counts.ended_early) {
        LOC_TIPO_AMA = 0;
        BatchRun(*this, locked, looks, current, false).Go();
      }
    }
    const LeftByRun left = AsLeftNow(std::string(records::ZView(GLO_OUPUT)));
    run_left_comparison = left.comparison;
    run_left_copy = left.copy;
  }
  one_run_at_a_time.reset();
  EndOfRun(before, between ? &*between : nullptr);
}

int Procedure::MarkedRows() const {
  int marked = 0;
  for (int i = 1; i <= queue.Records(); ++i) marked += queue.at(i).qma.MARCA == 1 ? 1 : 0;
  return marked;
}

}  // namespace ampgen
