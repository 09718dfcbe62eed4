/*
 * Writes the sample data set in one pass: RunSample makes or checks the data directory, draws the
 * employees, tests each planned file name, and then has SampleData push its records through
 * SampleFiles. The branches are known as soon as SampleData is constructed, so a refused name
 * stops the run before a record file is begun. SampleFiles holds the pair of files of one branch
 * at a time and keeps the counts of finished files by path, for the list printed at the end.
 * Failures are reported where they happen and travel up as false.
 */
#include "tools/ampgen/sample_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <system_error>

#include "platform/files/file_system.h"
#include "platform/text/text_width.h"
#include "records/backend_for_name.h"
#include "records/data_place.h"
#include "records/temporary_files.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/new_record_file.h"
#include "tools/ampgen/record_formats.h"
#include "tools/ampgen/sample_data.h"
#include "tools/ampgen/translated_text.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

// The two files of a branch, filled as the records are made and each put in
// place whole once its branch is done.
class SampleFiles : public SampleSink {
 public:
  SampleFiles(const std::filesystem::path& dir, const SampleOptions& options, std::ostream& err, std::string prefix)
      : dir_(dir), replace_(options.replace), verbose_(options.verbose), err_(err), prefix_(std::move(prefix)) {}

  // An empty path stands for a file this branch does not get; Create and Finish pass over it.
  // Assigning fresh File values also starts both record counts at zero again for the new branch.
  bool BeginBranch(const SampleBranch& branch) override {
    previous_ = {branch.has_previous ? (dir_ / branch.PreviousFileName()).string() : "", nullptr, 0};
    current_ = {branch.has_current ? (dir_ / branch.CurrentFileName()).string() : "", nullptr, 0};
    return Create(previous_, records::kAmvLayout) && Create(current_, records::kAmnLayout);
  }
  bool Previous(const records::AMV& record) override { return Add(previous_, &record, sizeof record); }
  bool Current(const records::AMN& record) override { return Add(current_, &record, sizeof record); }
  // The previous-format file is finished first, so when the current one then fails, the other has
  // already been finished and counted.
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
    f.file = NewRecordFile::Create(layout, f.path, replace_, verbose_, error);
    return f.file != nullptr || Fail(f, error);
  }

  // Needs a file that Create has opened: there is no test for an empty path here. That holds
  // because has_previous and has_current are derived from the same employees whose records Make
  // sends. The bytes are copied as they are, so the record type must be the one of the layout
  // given to Create.
  bool Add(File& f, const void* record, std::size_t size) {
    std::memcpy(f.file->buffer().data(), record, size);
    if (auto refusal = f.file->Add()) return Fail(f, platform::Filled(_("cannot be written: %1$s"), {*refusal}));
    ++f.records;
    return true;
  }

  bool Finish(File& f) {
    if (f.path.empty()) return true;
    if (auto refusal = f.file->Finish()) return Fail(f, *refusal);
    // Counted only after Finish has succeeded, so RecordsIn gives 0 for a file that was begun but
    // not finished.
    written_[f.path] = f.records;
    f.file.reset();
    return true;
  }

  // The result is false in every case, so that a caller can report and stop in one return
  // statement.
  bool Fail(const File& f, const std::string& reason) {
    err_ << prefix_ << f.path << ": " << reason << "\n";
    return false;
  }

  std::filesystem::path dir_;
  bool replace_;
  bool verbose_;
  std::ostream& err_;
  std::string prefix_;
  File previous_, current_;
  std::map<std::string, std::size_t> written_;
};

// A word padded with blanks to a width in characters, as a column of the
// list: std::setw counts bytes, and "anterior" is no wider than "previous".
std::string Padded(const std::string& word, std::size_t width) {
  const std::size_t shown = platform::DisplayWidth(word);
  // The test also guards the subtraction, which is unsigned and would wrap for a word wider than
  // the column. A name such as amv01002.dat, 12 characters, gets 2 blanks in a column of 14.
  return shown >= width ? word : word + std::string(width - shown, ' ');
}

// Makes the directory and those it is in, where absent: 0 or the errno. The
// directory each is made in is synced, so that a new one outlives a power
// cut as the files made in it do; `unsynced` names one that cannot be.
int MakeDirectories(const std::string& path, std::string& unsynced) {
  auto& files = platform::files::Files();
  std::filesystem::path made;
  // For "new/data" this tries "new", syncing ".", and then "new/data", syncing "new". Only a
  // directory made here has its parent synced.
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    const int error = files.MakeDirectory(made.string(), 0777);
    // Something of that name is there already, though not necessarily a directory; the status test
    // after the loop settles that for the whole path.
    if (error == EEXIST) continue;
    if (error != 0) return error;
    const std::string parent = made.has_parent_path() ? made.parent_path().string() : ".";
    if (const int unsaved = records::SyncDirectory(parent); unsaved != 0) {
      unsynced = parent;
      return unsaved;
    }
  }
  platform::files::FileStatus st;
  if (const int error = files.Status(path, true, st); error != 0) return error;
  return S_ISDIR(st.mode) ? 0 : ENOTDIR;
}

// Why the data directory cannot be made.
std::string NotMade(int error, const std::string& unsynced) {
  // Tested first because a failed sync also comes with an errno, and only the name in `unsynced`
  // tells it from a failure to make a directory.
  if (!unsynced.empty())
    return platform::Filled(_("is not safe on the disk: the directory %1$s could not be synced (%2$s)"),
                            {unsynced, std::strerror(error)});
  if (error == ENOTDIR) return _("cannot be made a data directory");
  return platform::Filled(_("cannot be made a data directory: %1$s"), {std::strerror(error)});
}

}  // namespace

int RunSample(const SampleOptions& options, std::ostream& out, std::ostream& err) {
  const std::string prefix = "ampgen sample: ";
  if (records::IsOnServer(options.data)) {
    // A place on a server is made by its first record file.
    if (const auto place = records::CheckPlace(options.data); !place.ok()) {
      err << prefix << options.data << ": " << Reason(place, options.verbose) << "\n";
      return kExitFailed;
    }
  } else if (std::string unsynced; const int error = MakeDirectories(options.data, unsynced)) {
    err << prefix << options.data << ": " << NotMade(error, unsynced) << "\n";
    return kExitFailed;
  }
  const std::filesystem::path dir(options.data);
  // Drawing the employees settles which branches and files there will be; no record is made until
  // Make is called.
  SampleData data(options.employees, options.seed);

  std::vector<std::pair<std::string, const char*>> planned;  // name and format
  for (const auto& b : data.branches()) {
    if (b.has_previous) planned.emplace_back(b.PreviousFileName(), _(FormatByWord("previous")->said));
    if (b.has_current) planned.emplace_back(b.CurrentFileName(), _(FormatByWord("current")->said));
  }
  // The loop goes on after a refusal, so that one run names all the files in the way.
  bool taken = false;
  for (const auto& [name, format] : planned) {
    if (auto refused = RefusedRecordFileTarget((dir / name).string(), options.replace)) {
      err << prefix << (dir / name).string() << ": " << *refused << "\n";
      taken = true;
    }
  }
  if (taken) return kExitFailed;

  SampleFiles files(dir, options, err, prefix);
  // Nothing is printed here: SampleFiles has already written the reason through Fail.
  if (!data.Make(files)) return kExitFailed;

  const auto& s = data.summary();
  out << platform::Filled(P_("Sample data in %1$s (seed %2$s): %3$s employee, %4$s periods of %5$s",
                             "Sample data in %1$s (seed %2$s): %3$s employees, %4$s periods of %5$s", s.employees),
                          {dir.string(), std::to_string(options.seed), std::to_string(s.employees),
                           std::to_string(s.periods), s.year})
      << "\n";
  for (const auto& [name, format] : planned) {
    // The path must be built just as BeginBranch builds it, since the counts are looked up by that
    // exact string; another spelling would show 0 records.
    const std::size_t records = files.RecordsIn((dir / name).string());
    out << "  " << Padded(name, 14) << Padded(format, 10) << std::right << std::setw(6) << records << " "
        << P_("record", "records", records) << "\n";
  }
  // The sample test looks for this sentence word for word in the output, with counts it has made
  // itself from the files.
  out << platform::Filled(_("Built-in differences: %1$s rows only previous, %2$s only current, %3$s changed; %4$s "
                            "previous-format records of other cases than 00"),
                          {std::to_string(s.rows_only_previous), std::to_string(s.rows_only_current),
                           std::to_string(s.rows_changed), std::to_string(s.records_passed_over)})
      << "\n";
  return kExitOk;
}

}  // namespace ampgen::cli
