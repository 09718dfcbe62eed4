#include "tools/ampgen/sample_command.h"

#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <system_error>

#include "records/data_place.h"
#include "records/server_name.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/sample_data.h"

namespace ampgen::cli {
namespace {

template <class Record>
std::optional<std::string> WriteRecords(const records::RecordLayout& layout, const std::string& path,
                                        const std::vector<Record>& rows, bool replace) {
  std::string error;
  auto file = NewRecordFile::Create(layout, path, replace, error);
  if (!file) return error;
  for (const auto& r : rows) {
    std::memcpy(file->buffer().data(), &r, sizeof r);
    if (auto refusal = file->Add()) return "cannot be written: " + *refusal;
  }
  return file->Finish();
}

}  // namespace

int RunSample(const SampleOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen sample: ";
  std::error_code ec;
  if (records::IsServerName(options.data)) {
    // A place on a server is made by its first record file.
    if (const auto place = records::CheckPlace(options.data); !place.ok()) {
      err << prefix << options.data << ": " << place.reason() << "\n";
      return kExitFailed;
    }
  } else if (std::filesystem::create_directories(options.data, ec), ec || !std::filesystem::is_directory(options.data)) {
    err << prefix << options.data << ": cannot be made a data directory" << (ec ? ": " + ec.message() : "") << "\n";
    return kExitFailed;
  }
  const std::filesystem::path dir(options.data);
  const SampleData data = MakeSampleData(options.employees, options.seed);

  struct Planned {
    std::string name;
    const char* format;
    std::size_t records;
  };
  std::vector<Planned> planned;
  for (const auto& b : data.branches) {
    if (!b.previous.empty()) planned.push_back({b.PreviousFileName(), "previous", b.previous.size()});
    if (!b.current.empty()) planned.push_back({b.CurrentFileName(), "current", b.current.size()});
  }
  if (!options.replace) {
    bool taken = false;
    for (const auto& p : planned) {
      if (PathExists((dir / p.name).string())) {
        err << prefix << (dir / p.name).string() << ": already exists (give --replace to write over it)\n";
        taken = true;
      }
    }
    if (taken) return kExitFailed;
  }

  for (const auto& b : data.branches) {
    const auto write = [&](const std::string& name, auto& rows, const records::RecordLayout& layout) {
      if (rows.empty()) return true;
      const std::string path = (dir / name).string();
      if (auto refusal = WriteRecords(layout, path, rows, options.replace)) {
        err << prefix << path << ": " << *refusal << "\n";
        return false;
      }
      return true;
    };
    if (!write(b.PreviousFileName(), b.previous, records::kAmvLayout)) return kExitFailed;
    if (!write(b.CurrentFileName(), b.current, records::kAmnLayout)) return kExitFailed;
  }

  const auto& s = data.summary;
  out << "Sample data in " << dir.string() << " (seed " << options.seed << "): " << s.employees
      << (s.employees == 1 ? " employee, " : " employees, ") << s.periods << " periods of " << s.year << "\n";
  for (const auto& p : planned)
    out << "  " << std::left << std::setw(14) << p.name << std::setw(10) << p.format << std::right << std::setw(6)
        << p.records << " records\n";
  out << "Built-in differences: " << s.rows_only_previous << " rows only previous, " << s.rows_only_current
      << " only current, " << s.rows_changed << " changed; " << s.records_passed_over
      << " previous-format records of other cases than 00\n";
  return kExitOk;
}

}  // namespace ampgen::cli
