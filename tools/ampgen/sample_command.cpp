#include "tools/ampgen/sample_command.h"

#include <cstring>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <system_error>

#include "records/data_place.h"
#include "records/server_name.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/sample_data.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

// The two files of a branch, filled as the records are made and each put in
// place whole once its branch is done.
class SampleFiles : public SampleSink {
 public:
  SampleFiles(const std::filesystem::path& dir, bool replace, std::ostream& err, std::string prefix)
      : dir_(dir), replace_(replace), err_(err), prefix_(std::move(prefix)) {}

  bool BeginBranch(const SampleBranch& branch) override {
    previous_ = {branch.has_previous ? (dir_ / branch.PreviousFileName()).string() : "", nullptr, 0};
    current_ = {branch.has_current ? (dir_ / branch.CurrentFileName()).string() : "", nullptr, 0};
    return Create(previous_, records::kAmvLayout) && Create(current_, records::kAmnLayout);
  }
  bool Previous(const records::AMV& record) override { return Add(previous_, &record, sizeof record); }
  bool Current(const records::AMN& record) override { return Add(current_, &record, sizeof record); }
  bool EndBranch() override { return Finish(previous_) && Finish(current_); }

  // The records written to each file, by its name.
  std::size_t RecordsIn(const std::string& path) const {
    const auto found = written_.find(path);
    return found == written_.end() ? 0 : found->second;
  }

 private:
  struct File {
    std::string path;  // empty: the branch has no such file
    std::unique_ptr<NewRecordFile> file;
    std::size_t records = 0;
  };

  bool Create(File& f, const records::RecordLayout& layout) {
    if (f.path.empty()) return true;
    std::string error;
    f.file = NewRecordFile::Create(layout, f.path, replace_, error);
    return f.file != nullptr || Fail(f, error);
  }

  bool Add(File& f, const void* record, std::size_t size) {
    std::memcpy(f.file->buffer().data(), record, size);
    if (auto refusal = f.file->Add()) return Fail(f, "cannot be written: " + *refusal);
    ++f.records;
    return true;
  }

  bool Finish(File& f) {
    if (f.path.empty()) return true;
    if (auto refusal = f.file->Finish()) return Fail(f, *refusal);
    written_[f.path] = f.records;
    f.file.reset();
    return true;
  }

  bool Fail(const File& f, const std::string& reason) {
    err_ << prefix_ << f.path << ": " << reason << "\n";
    return false;
  }

  std::filesystem::path dir_;
  bool replace_;
  std::ostream& err_;
  std::string prefix_;
  File previous_, current_;
  std::map<std::string, std::size_t> written_;
};

}  // namespace

int RunSample(const SampleOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen sample: ";
  std::error_code ec;
  if (records::IsServerName(options.data)) {
    // A place on a server is made by its first record file.
    if (const auto place = records::CheckPlace(options.data); !place.ok()) {
      err << prefix << options.data << ": " << Reason(place) << "\n";
      return kExitFailed;
    }
  } else if (std::filesystem::create_directories(options.data, ec), ec || !std::filesystem::is_directory(options.data)) {
    err << prefix << options.data << ": cannot be made a data directory" << (ec ? ": " + ec.message() : "") << "\n";
    return kExitFailed;
  }
  const std::filesystem::path dir(options.data);
  SampleData data(options.employees, options.seed);

  std::vector<std::pair<std::string, const char*>> planned;  // name and format
  for (const auto& b : data.branches()) {
    if (b.has_previous) planned.emplace_back(b.PreviousFileName(), "previous");
    if (b.has_current) planned.emplace_back(b.CurrentFileName(), "current");
  }
  bool taken = false;
  for (const auto& [name, format] : planned) {
    if (auto refused = RefusedRecordFileTarget((dir / name).string(), options.replace)) {
      err << prefix << (dir / name).string() << ": " << *refused << "\n";
      taken = true;
    }
  }
  if (taken) return kExitFailed;

  SampleFiles files(dir, options.replace, err, prefix);
  if (!data.Make(files)) return kExitFailed;

  const auto& s = data.summary();
  out << "Sample data in " << dir.string() << " (seed " << options.seed << "): " << s.employees
      << (s.employees == 1 ? " employee, " : " employees, ") << s.periods << " periods of " << s.year << "\n";
  for (const auto& [name, format] : planned)
    out << "  " << std::left << std::setw(14) << name << std::setw(10) << format << std::right << std::setw(6)
        << files.RecordsIn((dir / name).string()) << " records\n";
  out << "Built-in differences: " << s.rows_only_previous << " rows only previous, " << s.rows_only_current
      << " only current, " << s.rows_changed << " changed; " << s.records_passed_over
      << " previous-format records of other cases than 00\n";
  return kExitOk;
}

}  // namespace ampgen::cli
