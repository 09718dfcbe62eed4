/*
 * Finds out which of the tool's record layouts a path holds, and words the reason when it holds
 * none. Detection goes from cheap to costly: the name, then for a server path a lookup that
 * settles the matter alone, else the file's status and trial opens of the store. A format found is
 * a pointer into kRecordFormats, and layouts are compared by address.
 */
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/verbose.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/file_system.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/keyed_record_store.h"
#include "records/store_errors.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {

// The pointer goes into a constant table, so it stays valid for the whole run. The word must match
// exactly; any other, an empty one included, gives null.
const RecordFormat* FormatByWord(std::string_view word) {
  for (const auto& f : kRecordFormats)
    if (f.word == word) return &f;
  return nullptr;
}

std::optional<std::string> RecordFileNameRefusal(const std::string& path) {
  // The store drops trailing blanks from a name, as from a padded name
  // variable; such a name would open another file.
  if (!path.empty() && path.back() == ' ') return _("the name ends in a blank");
  // One place of the variable goes to the closing zero, hence the limit of kCapacity - 1 in the
  // message.
  if (!records::ZFits<records::FileNameVariable::kCapacity>(path))
    return platform::Filled(_("the name has more than %1$s characters"),
                            {std::to_string(records::FileNameVariable::kCapacity - 1)});
  return std::nullopt;
}

std::optional<std::string> NewRecordFileNameRefusal(const std::string& path, bool replace) {
  if (auto refusal = RecordFileNameRefusal(path)) return refusal;
  return RefusedRecordFileTarget(path, replace);
}

DetectedFormat DetectFormat(const std::string& path, bool verbose) {
  if (auto refusal = RecordFileNameRefusal(path)) return {nullptr, *refusal};
  if (records::IsOnServer(path)) {
    // Stays null unless the lookup sets it, and null matches no entry, so the status then words
    // the reason.
    const records::RecordLayout* layout = nullptr;
    const auto status = records::LayoutOfFile(path, layout);
    for (const auto& f : kRecordFormats)
      if (&f.layout == layout) return {&f, {}};
    return {nullptr, status.ok() ? _("is not a record file") : Reason(status, verbose)};
  }
  platform::files::FileStatus st;
  if (const int error = platform::files::Files().Status(path, true, st); error != 0)
    return {nullptr, error == ENOENT ? _("does not exist") : std::strerror(error)};
  if (S_ISDIR(st.mode)) return {nullptr, _("is a directory")};
  // Opened as every command and the run open it, so that a file gets the
  // same reason everywhere: first as a comparison file, then as the layout
  // the store found in it instead.
  records::FileNameVariable name{};
  name.Assign(path);
  const records::RecordLayout* layout = &records::kAmpLayout;
  // A "current" file, for example, fails the first open as kAmpLayout; the store then names
  // kAmnLayout, and the second round opens with that and finds its entry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Made anew each round, because the record size changes with the layout.
    std::vector<std::byte> buffer(layout->record_size);
    records::KeyedRecordStore store(*layout, name, buffer);
    const auto status = store.Open(records::Access::kReadOnly);
    if (status.ok()) {
      for (const auto& f : kRecordFormats)
        if (&f.layout == layout) return {&f, {}};
    }
    if (store.other_layout() == nullptr) return {nullptr, Reason(status, verbose)};
    layout = store.other_layout();
  }
  // Reached only when the second open, too, names another layout.
  return {nullptr, Translated(records::errors::kNotARecordFile)};
}

std::optional<std::string> OpenComparisonFile(comparison::ComparisonRows& rows, const std::string& file, bool verbose) {
  const auto detected = DetectFormat(file, verbose);
  if (detected.format == nullptr) return detected.reason;
  if (&detected.format->layout != &records::kAmpLayout)
    return platform::Filled(_("is a %1$s-format file (%2$s), not a comparison file (AMP)"),
                            {_(detected.format->said), detected.format->layout.name});
  if (auto reason = rows.Open(file)) return Translated(*reason);
  return std::nullopt;
}

}  // namespace ampgen::cli
