#include "tools/ampgen/copy_command.h"

#include <cstring>
#include <ostream>
#include <vector>

#include "records/keyed_record_store.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {

int RunCopy(const CopyOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen copy: ";
  for (const auto* name : {&options.source, &options.target}) {
    if (!records::ZFits<records::FileNameVariable::kCapacity>(*name)) {
      err << prefix << *name << ": the name is too long\n";
      return kExitUsage;
    }
  }
  const auto detected = DetectFormat(options.source);
  if (detected.format == nullptr) {
    err << prefix << options.source << ": " << detected.reason << "\n";
    return kExitFailed;
  }
  const auto& layout = detected.format->layout;
  records::FileNameVariable name{};
  name.Assign(options.source);
  std::vector<std::byte> buffer(layout.record_size);
  records::KeyedRecordStore source(layout, name, buffer);
  if (const auto opened = source.Open(records::Access::kReadOnly); !opened.ok()) {
    err << prefix << options.source << ": " << Reason(opened) << "\n";
    return kExitFailed;
  }
  std::string error;
  auto target = NewRecordFile::Create(layout, options.target, options.replace, error);
  if (!target) {
    err << prefix << options.target << ": " << error << "\n";
    return kExitFailed;
  }
  // In the stored order, so that records with equal keys keep theirs.
  source.Clear(records::ClearMode::kLowest);
  auto status = source.Set(layout.stored_order_key);
  long long records = 0;
  while (status.ok() && (status = source.Next()).ok()) {
    std::memcpy(target->buffer().data(), buffer.data(), buffer.size());
    if (auto refusal = target->Add()) {
      err << prefix << options.target << ": cannot be written: " << *refusal << "\n";
      return kExitFailed;
    }
    ++records;
  }
  if (status.code() != records::Status::Code::kEndOfFile) {
    err << prefix << options.source << ": cannot be read after " << records << " records: " << Reason(status)
        << "\n";
    return kExitFailed;
  }
  if (auto refusal = target->Finish()) {
    err << prefix << options.target << ": " << *refusal << "\n";
    return kExitFailed;
  }
  out << options.target << ": " << records << (records == 1 ? " record" : " records") << " in the "
      << detected.format->word << " format, copied from " << options.source << "\n";
  return kExitOk;
}

}  // namespace ampgen::cli
