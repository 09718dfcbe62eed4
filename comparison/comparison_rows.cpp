/*
 * Opens a comparison file read-only and passes its rows to a callback in key order. Read is
 * ReadWhile with a callback that never stops, and puts its own words around the failure reason.
 * Open must have succeeded before either, because the file pointer is used unchecked.
 */
#include "comparison/comparison_rows.h"

#include "platform/text/phrase.h"

namespace ampgen::comparison {

ComparisonRows::ComparisonRows() = default;
ComparisonRows::~ComparisonRows() = default;

std::optional<std::string> ComparisonFile::Open(const std::string& file) {
  file_.reset();
  // Cut, the name would open another file.
  if (!records::ZFits<records::FileNameVariable::kCapacity>(file)) return ES_("el nombre es demasiado largo");
  name_.Assign(file);
  file_ = std::make_unique<records::RecordFile<records::AMP>>(name_);
  if (const auto status = file_->Open(records::Access::kReadOnly); !status.ok()) {
    file_.reset();
    return status.reason();
  }
  return std::nullopt;
}

std::optional<std::string> ComparisonRows::Open(const std::string& file) { return file_.Open(file); }

std::optional<std::string> ComparisonRows::Read(const std::function<void(const records::AMP&)>& each) {
  if (auto reason = ReadWhile([&](const records::AMP& row) {
        each(row);
        return true;
      }))
    return platform::Filled(EN_("cannot be read: %1$s"), {*reason});
  return std::nullopt;
}

std::optional<std::string> ComparisonRows::ReadWhile(const std::function<bool(const records::AMP&)>& each) {
  // The lowest key values make Set start at the first row, so each call reads from the beginning.
  file_->Clear(records::ClearMode::kLowest);
  auto status = file_->Set(records::AMP_LLAVE);
  file_->store().ReadAhead();  // the rows are read on while `each` works
  while (status.ok() && (status = file_->Next()).ok())
    if (!each(file_->buffer())) return std::nullopt;
  // End of file is the normal way out; any other status, from Set or Next, is a failure.
  if (status.code() != records::Status::Code::kEndOfFile) return status.reason();
  return std::nullopt;
}

}  // namespace ampgen::comparison
