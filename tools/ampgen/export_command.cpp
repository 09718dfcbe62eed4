#include "tools/ampgen/export_command.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "records/field_cells.h"
#include "records/keyed_record_store.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/standard_output.h"
#include "tools/ampgen/text_file_output.h"
#include "tools/ampgen/translated_text.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

constexpr std::size_t kPieceSize = 1 << 16;

// Writes the CSV of a record file, line by line as the records are read, to
// `write`, and gives the reason when the file cannot be read.
std::optional<std::string> RecordFileToCsv(const std::string& file, bool verbose,
                                           const std::function<void(std::string_view)>& write) {
  const auto detected = DetectFormat(file, verbose);
  if (detected.format == nullptr) return detected.reason;
  const auto& layout = detected.format->layout;
  records::FileNameVariable name{};
  name.Assign(file);  // DetectFormat has made sure that it fits
  std::vector<std::byte> buffer(layout.record_size);
  records::KeyedRecordStore store(layout, name, buffer);
  auto status = store.Open(records::Access::kReadOnly);
  if (!status.ok()) return Reason(status, verbose);

  std::vector<std::string> cells;
  for (const auto& f : layout.fields) cells.emplace_back(f.name);
  std::string piece = CsvLine(cells);
  store.Clear(records::ClearMode::kLowest);
  status = store.Set(detected.format->reading_key);
  store.ReadAhead();  // the records are read on while their lines are made
  long long records = 0;
  std::string text;  // a text field's cell, before it is quoted as it needs
  while (status.ok() && (status = store.Next()).ok()) {
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      const auto& field = layout.fields[i];
      if (i > 0) piece.push_back(',');
      // A number's cell never needs quotes.
      if (field.kind != records::FieldKind::kText) {
        records::AppendFieldCell(field, buffer, piece);
        continue;
      }
      text.clear();
      records::AppendFieldCell(field, buffer, text);
      AppendCsvField(piece, text);
    }
    piece += "\r\n";
    ++records;
    if (piece.size() >= kPieceSize) {
      write(piece);
      piece.clear();
    }
  }
  write(piece);  // also before a failure: every line read goes out
  if (status.code() != records::Status::Code::kEndOfFile)
    return platform::Filled(
        P_("cannot be read after %1$s record: %2$s", "cannot be read after %1$s records: %2$s", records),
        {std::to_string(records), Reason(status, verbose)});
  return std::nullopt;
}

}  // namespace

int RunExport(const ExportOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen export: ";
  if (IsStandardStream(options.output)) {
    const auto failure = RecordFileToCsv(options.file, options.verbose, [&](std::string_view piece) { out << piece; });
    return StandardOutputOutcome(out, err, prefix, options.file, failure);
  }
  std::string refusal;
  auto output = TextFileWriter::Create(options.output, options.replace, refusal);
  if (!output) {
    // The record file's own reason comes first, as it would without --output.
    if (const auto failure = RecordFileToCsv(options.file, options.verbose, [](std::string_view) {}); failure) {
      err << prefix << options.file << ": " << *failure << "\n";
      return kExitFailed;
    }
    err << prefix << options.output << ": " << refusal << "\n";
    return kExitFailed;
  }
  if (const auto failure =
          RecordFileToCsv(options.file, options.verbose, [&](std::string_view piece) { output->Write(piece); })) {
    err << prefix << options.file << ": " << *failure << "\n";
    return kExitFailed;  // the output file is not put in place
  }
  if (auto failure = output->Finish()) {
    err << prefix << options.output << ": " << *failure << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ampgen::cli
