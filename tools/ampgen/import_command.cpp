#include "tools/ampgen/import_command.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "tools/ampgen/csv.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/field_cells.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/record_formats.h"

namespace ampgen::cli {
namespace {

// Enough to show what is wrong with a file without burying the summary.
constexpr std::size_t kErrorsShown = 20;

struct Row {
  std::size_t line;
  std::vector<std::byte> bytes;
};

class ErrorList {
 public:
  ErrorList(std::ostream& err, std::string prefix) : err_(err), prefix_(std::move(prefix)) {}
  void Add(const std::string& message) {
    if (count_++ < kErrorsShown) err_ << prefix_ << message << "\n";
  }
  std::size_t count() const { return count_; }
  void Summary() const {
    if (count_ > kErrorsShown) err_ << prefix_ << "... and " << count_ - kErrorsShown << " more\n";
  }

 private:
  std::ostream& err_;
  std::string prefix_;
  std::size_t count_ = 0;
};

std::vector<std::byte> ClearedRecord(const records::RecordLayout& layout) {
  std::vector<std::byte> bytes(layout.record_size);
  records::FileNameVariable unused{};
  records::KeyedRecordStore(layout, unused, bytes).Clear(records::ClearMode::kPlain);
  return bytes;
}

std::string MembersOf(const records::RecordLayout& layout, const records::GroupSpec& group) {
  std::string names;
  for (const auto& f : layout.fields) {
    if (f.offset < group.offset || f.offset >= group.offset + group.size) continue;
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

// The field of every column; nothing when the header is not good.
std::optional<std::vector<const records::FieldSpec*>> Columns(const records::RecordLayout& layout,
                                                              const CsvRecord& header, ErrorList& errors) {
  std::vector<const records::FieldSpec*> columns;
  const std::size_t before = errors.count();
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& name = header.fields[i];
    const std::string where = "line " + std::to_string(header.line) + ", column " + std::to_string(i + 1) + " ";
    const auto* field = layout.FindField(name);
    if (field == nullptr) {
      if (const auto* group = layout.FindGroup(name))
        errors.Add(where + name + ": a group, not a field; name its members " + MembersOf(layout, *group) + " instead");
      else if (name.empty())
        errors.Add(where + "has no name");
      else
        errors.Add(where + name + ": no such field in " + std::string(layout.name) + " records");
    } else {
      for (std::size_t j = 0; j < i; ++j)
        if (columns[j] == field) errors.Add(where + name + ": named twice");
    }
    columns.push_back(field);
  }
  if (errors.count() != before) return std::nullopt;
  return columns;
}

}  // namespace

int RunImport(const ImportOptions& options, std::ostream& out, std::ostream& err) {
  const RecordFormat& format = *FormatByWord(options.format);
  const std::string prefix = "ampgen import: ";
  if (!options.file.empty() && options.file.back() == ' ') {
    // Written, it could not be read: every reader refuses such a name.
    err << prefix << options.file << ": the name ends in a blank\n";
    return kExitFailed;
  }
  if (!options.replace && PathExists(options.file)) {
    err << prefix << options.file << ": already exists (give --replace to write over it)\n";
    return kExitFailed;
  }

  std::ifstream in(options.csv, std::ios::binary);
  if (!in) {
    err << prefix << options.csv << ": cannot be read: " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    err << prefix << options.csv << ": cannot be read\n";
    return kExitFailed;
  }

  ErrorList errors(err, prefix + options.csv + ": ");
  auto refuse = [&] {
    errors.Summary();
    err << prefix << "nothing written: " << errors.count() << (errors.count() == 1 ? " error" : " errors") << " in "
        << options.csv << "\n";
    return kExitFailed;
  };

  CsvReader reader(text);
  CsvRecord record;
  switch (reader.Next(record)) {
    case CsvReader::Result::kEnd: errors.Add("line 1: no header line naming the columns"); return refuse();
    case CsvReader::Result::kError: errors.Add(reader.error()); return refuse();
    case CsvReader::Result::kRecord: break;
  }
  const auto columns = Columns(format.layout, record, errors);
  if (!columns) return refuse();

  const std::vector<std::byte> cleared = ClearedRecord(format.layout);
  std::vector<Row> rows;
  while (true) {
    const auto result = reader.Next(record);
    if (result == CsvReader::Result::kEnd) break;
    if (result == CsvReader::Result::kError) {
      errors.Add(reader.error());
      break;
    }
    if (record.fields.size() != columns->size()) {
      errors.Add("line " + std::to_string(record.line) + ": " + std::to_string(record.fields.size()) +
                 (record.fields.size() == 1 ? " value" : " values") + " where the header names " +
                 std::to_string(columns->size()) + " columns");
      continue;
    }
    Row row{record.line, cleared};
    for (std::size_t i = 0; i < columns->size(); ++i) {
      const auto& field = *(*columns)[i];
      if (auto refusal = CellToField(field, record.fields[i], row.bytes))
        errors.Add("line " + std::to_string(record.line) + ", column " + std::string(field.name) + ": " + *refusal);
    }
    rows.push_back(std::move(row));
  }
  if (errors.count() > 0) return refuse();

  std::string error;
  auto file = NewRecordFile::Create(format.layout, options.file, options.replace, error);
  if (!file) {
    err << prefix << options.file << ": " << error << "\n";
    return kExitFailed;
  }
  for (const auto& row : rows) {
    std::memcpy(file->buffer().data(), row.bytes.data(), row.bytes.size());
    if (auto refusal = file->Add()) {
      err << prefix << options.csv << ": line " << row.line << ": cannot be stored: " << *refusal << "\n";
      err << prefix << "nothing written\n";
      return kExitFailed;
    }
  }
  if (auto refusal = file->Finish()) {
    err << prefix << options.file << ": " << *refusal << "\n";
    return kExitFailed;
  }
  out << options.file << ": " << rows.size() << (rows.size() == 1 ? " record" : " records") << " in the "
      << format.word << " format\n";
  return kExitOk;
}

}  // namespace ampgen::cli
