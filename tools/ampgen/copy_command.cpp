/*
 * Copies a record file into a new one in the same format. RunCopy settles everything that can be
 * refused before a record moves: the target's name, the source's format, opening the source,
 * creating the target. CopyEveryRecord then moves the records one at a time through a buffer that
 * the source fills and both functions share. Each failure writes one message to `err` and ends in
 * kExitFailed; the summary goes to `out` only after the target is finished.
 */
#include "tools/ampgen/copy_command.h"

#include <cstring>
#include <ostream>
#include <span>
#include <vector>

#include "records/keyed_record_store.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/terminal_progress.h"
#include "tools/ampgen/translated_text.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

constexpr const char* kPrefix = "ampgen copy: ";

// Every record of the source, open, into the target, in the stored order,
// so that records with equal keys keep theirs; whether all went, and if not
// why, on `err`. `records` counts those copied.
bool CopyEveryRecord(records::KeyedRecordStore& source, std::span<const std::byte> buffer, NewRecordFile& target,
                     const CopyOptions& options, long long& records, std::ostream& err) {
  TerminalProgress progress(options.target);
  // Counted for the bar alone: where the count fails, the reading below
  // fails too and says why.
  std::int32_t total = 0;
  if (progress.shown()) source.Records(total).Ignore();
  source.Clear(records::ClearMode::kLowest);
  auto status = source.Set(source.layout().stored_order_key);
  // Set's status is tested before the first Next, so a failed Set skips the loop and is reported
  // below with 0 records. With three records, Next succeeds three times and the fourth call ends
  // the loop with kEndOfFile.
  while (status.ok() && (status = source.Next()).ok()) {
    // Next has left the record in `buffer`. Both sides are made from the same layout, so the bytes
    // go over unconverted.
    std::memcpy(target.buffer().data(), buffer.data(), buffer.size());
    if (auto refusal = target.Add()) {
      progress.Stop();
      err << kPrefix << options.target << ": " << platform::Filled(_("cannot be written: %1$s"), {*refusal}) << "\n";
      return false;
    }
    progress.Show(++records, total);
  }
  // The loop also ends on a read error, and only kEndOfFile means that the source was read
  // through. If the fifth read fails, `records` is 4 and the message says so.
  if (status.code() != records::Status::Code::kEndOfFile) {
    progress.Stop();
    err << kPrefix << options.source << ": "
        << platform::Filled(
               P_("cannot be read after %1$s record: %2$s", "cannot be read after %1$s records: %2$s", records),
               {std::to_string(records), Reason(status, options.verbose)})
        << "\n";
    return false;
  }
  // Reached only after a complete read, an empty source included; the failures above return
  // without finishing the target.
  if (auto refusal = target.Finish()) {
    progress.Stop();
    err << kPrefix << options.target << ": " << *refusal << "\n";
    return false;
  }
  progress.Finish();
  return true;
}

}  // namespace

int RunCopy(const CopyOptions& options, std::ostream& out, std::ostream& err) {
  // The source's name is refused as every reader refuses it, by DetectFormat.
  if (auto refusal = NewRecordFileNameRefusal(options.target, options.replace)) {
    err << kPrefix << options.target << ": " << *refusal << "\n";
    return kExitFailed;
  }
  const auto detected = DetectFormat(options.source, options.verbose);
  if (detected.format == nullptr) {
    err << kPrefix << options.source << ": " << detected.reason << "\n";
    return kExitFailed;
  }
  const auto& layout = detected.format->layout;
  records::FileNameVariable name{};
  name.Assign(options.source);
  // Declared before `source`, which reads into it, so that it outlives the store. Resizing it
  // later would leave the store and the span with a stale address.
  std::vector<std::byte> buffer(layout.record_size);
  records::KeyedRecordStore source(layout, name, buffer);
  if (const auto opened = source.Open(records::Access::kReadOnly); !opened.ok()) {
    err << kPrefix << options.source << ": " << Reason(opened, options.verbose) << "\n";
    return kExitFailed;
  }
  std::string error;
  auto target = NewRecordFile::Create(layout, options.target, options.replace, options.verbose, error);
  if (!target) {
    err << kPrefix << options.target << ": " << error << "\n";
    return kExitFailed;
  }
  long long records = 0;
  if (!CopyEveryRecord(source, buffer, *target, options, records, err)) return kExitFailed;
  out << platform::Filled(P_("%1$s: %2$s record in the %3$s format, copied from %4$s",
                             "%1$s: %2$s records in the %3$s format, copied from %4$s", records),
                          {options.target, std::to_string(records), _(detected.format->said), options.source})
      << "\n";
  return kExitOk;
}

}  // namespace ampgen::cli
