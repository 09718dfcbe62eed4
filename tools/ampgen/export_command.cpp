#include "tools/ampgen/export_command.h"

#include <ostream>
#include <vector>

#include "records/keyed_record_store.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/field_cells.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/text_file_output.h"

namespace ampgen::cli {
namespace {

// The CSV of a record file, or the reason it could not be read.
struct RecordFileCsv {
  std::string csv;
  std::string error;
  long long records = 0;
};

RecordFileCsv RecordFileToCsv(const std::string& file) {
  RecordFileCsv result;
  const auto detected = DetectFormat(file);
  if (detected.format == nullptr) {
    result.error = detected.reason;
    return result;
  }
  const auto& layout = detected.format->layout;
  records::FileNameVariable name{};
  name.Assign(file);  // DetectFormat has made sure that it fits
  std::vector<std::byte> buffer(layout.record_size);
  records::KeyedRecordStore store(layout, name, buffer);
  auto status = store.Open(records::Access::kReadOnly);
  if (!status.ok()) {
    result.error = status.reason();
    return result;
  }

  std::vector<std::string> cells;
  for (const auto& f : layout.fields) cells.emplace_back(f.name);
  result.csv = CsvLine(cells);
  store.Clear(records::ClearMode::kLowest);
  status = store.Set(detected.format->reading_key);
  while (status.ok() && (status = store.Next()).ok()) {
    cells.clear();
    for (const auto& f : layout.fields) cells.push_back(FieldToCell(f, buffer));
    result.csv += CsvLine(cells);
    ++result.records;
  }
  if (status.code() != records::Status::Code::kEndOfFile) {
    result.error = "cannot be read after " + std::to_string(result.records) + " records: " + status.reason();
    result.csv.clear();
  }
  return result;
}

}  // namespace

int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen export: ";
  const auto exported = RecordFileToCsv(options.file);
  if (!exported.error.empty()) {
    err << prefix << options.file << ": " << exported.error << "\n";
    return kExitFailed;
  }
  if (options.output.empty()) {
    out << exported.csv << std::flush;
    if (!out) {
      err << prefix << "standard output cannot be written\n";
      return kExitFailed;
    }
    return kExitOk;
  }
  if (auto refusal = WriteTextFile(options.output, exported.csv, options.replace)) {
    err << prefix << options.output << ": " << *refusal << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ampgen::cli
