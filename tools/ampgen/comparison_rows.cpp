/*
 * Opens a comparison file read-only and hands its rows to a callback in the order of the key
 * AMP_LLAVE. Open has to succeed before Read, which works on the RecordFile that Open leaves in
 * file_. Both return nullopt when all went well and otherwise the reason as text.
 */
#include "tools/ampgen/comparison_rows.h"

#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {

ComparisonRows::ComparisonRows() = default;
ComparisonRows::~ComparisonRows() = default;

std::optional<std::string> ComparisonRows::Open(const std::string& file) {
  const auto detected = DetectFormat(file);
  if (detected.format == nullptr) return detected.reason;
  if (&detected.format->layout != &records::kAmpLayout)
    return "is a " + std::string(detected.format->word) + "-format file (" + std::string(detected.format->layout.name) +
           "), not a comparison file (AMP)";
  name_.Assign(file);  // DetectFormat has made sure that it fits
  file_ = std::make_unique<records::RecordFile<records::AMP>>(name_);
  if (const auto status = file_->Open(records::Access::kReadOnly); !status.ok()) {
    file_.reset();
    return Reason(status);
  }
  return std::nullopt;
}

std::optional<std::string> ComparisonRows::Read(const std::function<void(const records::AMP&)>& each) {
  // The lowest key values make Set start before the first row, so a second Read begins at the top
  // again.
  file_->Clear(records::ClearMode::kLowest);
  auto status = file_->Set(records::AMP_LLAVE);
  file_->store().ReadAhead();  // the rows are read on while `each` works
  while (status.ok() && (status = file_->Next()).ok()) each(file_->buffer());
  // A failed Set or Next ends the loop too; end of file alone means that all rows were handed
  // over.
  if (status.code() != records::Status::Code::kEndOfFile) return "cannot be read: " + Reason(status);
  return std::nullopt;
}

}  // namespace ampgen::cli
