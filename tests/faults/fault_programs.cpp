/*
 * Runs the ampgen builds as child processes and reads what they leave behind. A run over the fault
 * VFS gets its fault through the environment and hands its counts back through a scratch file, as
 * they are kept in the child's memory. RecordFileState and IntegrityCheck look at a file from
 * within the calling process, one through the records module and the other through SQLite itself.
 * Both turn a failure into text, so that a test can compare or print it.
 */
#include "tests/faults/fault_programs.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "records/field_cells.h"
#include "records/record_file.h"
#include "tests/support/temp_dir.h"
#include "tools/ampgen/record_formats.h"

namespace faults {

// env changes the directory in the child alone, so the caller's own stays as it was, and relative
// paths in `args` resolve in the new one.
testsupport::CommandResult Ampgen(const std::vector<std::string>& args, const std::string& directory) {
  std::vector<std::string> argv;
  if (!directory.empty()) argv = {"env", "-C", directory};
  argv.push_back(AMPGEN_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunCommand(argv);
}

testsupport::CommandResult AmpgenWithFault(const std::vector<std::string>& args, std::optional<Fault> fault,
                                           Counts& counts) {
  testsupport::TempDir scratch;
  const std::string counts_file = scratch.file("counts");
  std::vector<std::string> argv{AMPGEN_FAULTS_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = testsupport::RunCommand(
      argv, "", {"AMPGEN_FAULT=" + (fault ? FaultText(*fault) : std::string()), "AMPGEN_FAULT_COUNTS=" + counts_file});
  std::ifstream in(counts_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A run that left no counts file, or one ParseCounts turns down, gives a default Counts, so look
  // at the result too.
  counts = ParseCounts(text).value_or(Counts{});
  return result;
}

testsupport::CommandResult AmpgenOnAlteredFiles(const std::vector<std::string>& args, const std::string& alterations,
                                                const std::string& directory) {
  std::vector<std::string> argv{"env", "-C", directory, AMPGEN_FAULTS_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunCommand(argv, "", {"AMPGEN_FILES=" + alterations});
}

std::string RecordFileState(const std::string& path) {
  std::error_code ec;
  // The link itself is looked at, not its target: a dangling link is not "absent".
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return kAbsent;
  const auto detected = ampgen::cli::DetectFormat(path);
  if (detected.format == nullptr) return "unreadable: " + detected.reason;
  const auto& layout = detected.format->layout;
  records::FileNameVariable name{};
  name.Assign(path);
  std::vector<std::byte> buffer(layout.record_size);
  records::KeyedRecordStore store(layout, name, buffer);
  auto status = store.Open(records::Access::kReadOnly);
  if (!status.ok()) return "unreadable: " + status.reason();
  std::string text = std::string(layout.name) + "\n";
  // The buffer serves both ways: Set takes the lowest key from it, and each Next leaves there the
  // record that FieldToCell reads.
  store.Clear(records::ClearMode::kLowest);
  status = store.Set(detected.format->reading_key);
  while (status.ok() && (status = store.Next()).ok()) {
    for (const auto& f : layout.fields) text += records::FieldToCell(f, buffer) + "|";
    text += "\n";
  }
  // Any status but ok ends the loop, and one from Set skips it. Only the end of the file means
  // that all was read; else the partial text is dropped.
  if (status.code() != records::Status::Code::kEndOfFile) return "unreadable: " + status.reason();
  return text;
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result;
  // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database that
  // would pass the check.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    result = std::string("cannot be opened: ") + sqlite3_errmsg(db);
  } else {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
      result = sqlite3_errmsg(db);
    } else {
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!result.empty()) result += "; ";
        result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
      if (rc != SQLITE_DONE) result += std::string(" (") + sqlite3_errmsg(db) + ")";
    }
    sqlite3_finalize(stmt);
  }
  // A failed open leaves a handle too, which must be closed, but only after its message was read.
  sqlite3_close_v2(db);
  return result;
}

std::set<std::string> DirectoryNames(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) names.insert(e.path().filename().string());
  return names;
}

std::uint64_t SuiteSeed() {
  if (const char* text = std::getenv("AMPGEN_TEST_SEED"); text != nullptr && *text != '\0')
    return std::strtoull(text, nullptr, 10);
  // random_device gives 32 bits at a time, so two draws fill the seed.
  return std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32);
}

int CountFromEnvironment(const char* variable, int default_count) {
  if (const char* text = std::getenv(variable); text != nullptr && *text != '\0') return std::atoi(text);
  return default_count;
}

std::int64_t NowNs() {
  // The steady clock never steps back, but its moments compare only with others from the same
  // boot.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
double SecondsSince(std::int64_t start_ns) { return static_cast<double>(NowNs() - start_ns) / 1e9; }

}  // namespace faults
