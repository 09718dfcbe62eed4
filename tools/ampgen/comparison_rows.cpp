#include "tools/ampgen/comparison_rows.h"

#include "records/record_file.h"
#include "tools/ampgen/record_formats.h"

namespace ampgen::cli {

std::optional<std::string> ReadComparisonRows(const std::string& file,
                                              const std::function<void(const records::AMP&)>& each) {
  const auto detected = DetectFormat(file);
  if (detected.format == nullptr) return detected.reason;
  if (&detected.format->layout != &records::kAmpLayout)
    return "is a " + std::string(detected.format->word) + "-format file (" + std::string(detected.format->layout.name) +
           "), not a comparison file (AMP)";
  records::FileNameVariable name{};
  name.Assign(file);  // DetectFormat has made sure that it fits
  records::RecordFile<records::AMP> records_file(name);
  auto status = records_file.Open(records::Access::kReadOnly);
  if (!status.ok()) return status.reason();
  records_file.Clear(records::ClearMode::kLowest);
  status = records_file.Set(records::AMP_LLAVE);
  while (status.ok() && (status = records_file.Next()).ok()) each(records_file.buffer());
  if (status.code() != records::Status::Code::kEndOfFile) return "cannot be read: " + status.reason();
  return std::nullopt;
}

}  // namespace ampgen::cli
