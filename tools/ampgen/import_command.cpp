#include "tools/ampgen/import_command.h"

#include <optional>
#include <ostream>
#include <vector>

#include "records/shown_text.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/csv_limits.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/records_from_csv.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {
namespace {

using platform::Filled;

// Enough to show what is wrong with a file without burying the summary.
constexpr std::size_t kErrorsShown = 20;

class ErrorList {
 public:
  ErrorList(std::ostream& err, std::string prefix) : err_(err), prefix_(std::move(prefix)) {}
  void Add(const std::string& message) {
    if (count_++ < kErrorsShown) err_ << prefix_ << message << "\n";
  }
  std::size_t count() const { return count_; }
  void Summary() const {
    if (count_ > kErrorsShown)
      err_ << prefix_ << Filled(_("... and %1$s more"), {std::to_string(count_ - kErrorsShown)}) << "\n";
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
    const std::string line = std::to_string(header.line), column = std::to_string(i + 1);
    const auto* field = layout.FindField(name);
    if (field == nullptr) {
      if (const auto* group = layout.FindGroup(name))
        errors.Add(Filled(_("line %1$s, column %2$s %3$s: a group, not a field; name its members %4$s instead"),
                          {line, column, name, MembersOf(layout, *group)}));
      else if (name.empty()) errors.Add(Filled(_("line %1$s, column %2$s has no name"), {line, column}));
      else
        errors.Add(Filled(_("line %1$s, column %2$s %3$s: no such field in %4$s records"),
                          {line, column, Translated(records::ShownText(name)), layout.name}));
    } else {
      for (std::size_t j = 0; j < i; ++j)
        if (columns[j] == field)
          errors.Add(Filled(_("line %1$s, column %2$s %3$s: named twice"), {line, column, name}));
    }
    columns.push_back(field);
  }
  if (errors.count() != before) return std::nullopt;
  return columns;
}

// The lines of the CSV after its header into the new file while nothing has
// gone wrong, the store taking them as a whole file's records; every line is
// read all the same, for every bad value in the CSV.
class LinesIntoFile {
 public:
  LinesIntoFile(RecordsFromCsv& lines, NewRecordFile* file, ErrorList& errors, std::size_t record_size)
      : lines_(lines), file_(file), errors_(errors), unstored_(record_size) {}

  void Run() {
    // A record the file refuses once its step is over is the last one stored.
    if (file_ != nullptr) {
      if (auto refusal = file_->AddAll([this] { return Step(); }); refusal && !not_stored_)
        not_stored_ = Filled(_("line %1$s: cannot be stored: %2$s"), {std::to_string(last_line_stored_), *refusal});
    }
    while (!over_) Step();
  }
  long long stored() const { return stored_; }
  // The first record the file refused, with its line.
  const std::optional<std::string>& not_stored() const { return not_stored_; }

 private:
  // One line; false once the CSV is over.
  bool Step() {
    std::size_t line = 0;
    const bool more = lines_.Next(line, file_ != nullptr ? file_->buffer() : std::span(unstored_), line_errors_);
    for (const auto& e : line_errors_) errors_.Add(e);
    if (!more) {
      over_ = true;
      return false;
    }
    if (errors_.count() != 0 || file_ == nullptr || not_stored_) return true;
    if (auto refusal = file_->Add()) {
      not_stored_ = Filled(_("line %1$s: cannot be stored: %2$s"), {std::to_string(line), *refusal});
    } else {
      ++stored_;
      last_line_stored_ = line;
    }
    return true;
  }

  RecordsFromCsv& lines_;
  NewRecordFile* file_;
  ErrorList& errors_;
  std::vector<std::byte> unstored_;  // where the lines go when there is no file
  std::vector<std::string> line_errors_;
  std::optional<std::string> not_stored_;
  long long stored_ = 0;
  std::size_t last_line_stored_ = 0;
  bool over_ = false;
};

// The fields the header line names, in its order; nothing when it names
// none well, with the errors kept.
std::optional<std::vector<const records::FieldSpec*>> HeaderColumns(CsvFileReader& reader,
                                                                    const records::RecordLayout& layout,
                                                                    ErrorList& errors) {
  CsvRecord record;
  switch (reader.Next(record)) {
    case CsvReader::Result::kEnd:
      errors.Add(_("line 1: no header line naming the columns"));
      return std::nullopt;
    case CsvReader::Result::kError:
      errors.Add(reader.error());
      return std::nullopt;
    case CsvReader::Result::kRecord:
      break;
  }
  return Columns(layout, record, errors);
}

constexpr const char* kPrefix = "ampgen import: ";

// Tells every error of the CSV and that nothing was written.
int RefusedWithErrors(ErrorList& errors, const std::string& csv, std::ostream& err) {
  errors.Summary();
  err << kPrefix
      << Filled(P_("nothing written: %1$s error in %2$s", "nothing written: %1$s errors in %2$s", errors.count()),
                {std::to_string(errors.count()), csv})
      << "\n";
  return kExitFailed;
}

}  // namespace

int RunImport(const ImportOptions& options, std::ostream& out, std::ostream& err) {
  const RecordFormat& format = *FormatByWord(options.format);
  const std::string prefix = kPrefix;
  if (auto refusal = NewRecordFileNameRefusal(options.file, options.replace)) {
    err << prefix << options.file << ": " << *refusal << "\n";
    return kExitFailed;
  }

  CsvFileReader reader;
  reader.Limit(HeaderLimits());
  if (auto refusal = reader.Open(options.csv)) {
    err << prefix << options.csv << ": " << *refusal << "\n";
    return kExitFailed;
  }

  ErrorList errors(err, prefix + options.csv + ": ");
  auto refuse = [&] { return RefusedWithErrors(errors, options.csv, err); };
  const auto columns = HeaderColumns(reader, format.layout, errors);
  if (!columns) return refuse();
  reader.Limit(ValueLimits());

  // The records go into the new file as they are read, so that the CSV is
  // never held whole. The file is put in place only when every line was
  // good; a bad value anywhere reports every bad value of the CSV first, as
  // a failure to make or fill the file is reported only after them.
  std::string not_made;
  auto file = NewRecordFile::Create(format.layout, options.file, options.replace, options.verbose, not_made);
  RecordsFromCsv lines(reader, *columns, ClearedRecord(format.layout));
  LinesIntoFile into(lines, file.get(), errors, format.layout.record_size);
  into.Run();
  if (errors.count() > 0) return refuse();
  if (!file) {
    err << prefix << options.file << ": " << not_made << "\n";
    return kExitFailed;
  }
  if (const auto& not_stored = into.not_stored()) {
    err << prefix << options.csv << ": " << *not_stored << "\n";
    err << prefix << _("nothing written") << "\n";
    return kExitFailed;
  }
  if (auto refusal = file->Finish()) {
    err << prefix << options.file << ": " << *refusal << "\n";
    return kExitFailed;
  }
  const long long stored = into.stored();
  out << Filled(P_("%1$s: %2$s record in the %3$s format", "%1$s: %2$s records in the %3$s format", stored),
                {options.file, std::to_string(stored), _(format.said)})
      << "\n";
  return kExitOk;
}

}  // namespace ampgen::cli
