// A record file made of arbitrary bytes, opened and read through the store
// as `ampgen export` reads it. Beyond not crashing or hanging: the export
// either succeeds with the CSV's header line first, or fails with a message
// and exit code 1, which says after how many records when lines went out.
// A merge gives the file the same verdict: its count and its reading of
// every record succeed exactly when the export does, the count that of the
// records exported.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/keyed_record_store.h"
#include "tools/ampgen/exit_codes.h"
#include "tools/ampgen/export_command.h"
#include "tools/ampgen/record_formats.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// One file in a directory of this run's own, removed at the end.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ampgen-fuzz-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    directory = pattern;
    file = directory + "/amn01002.dat";
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  std::string directory, file;
};

// What a merge reads of a file, as an input or as the comparison file whose
// rows it keeps: the count, then every record. False when either fails.
bool MergeReadsWhole(const std::string& file, std::int32_t& count) {
  const auto detected = ampgen::cli::DetectFormat(file);
  if (detected.format == nullptr) return false;
  records::FileNameVariable name{};
  name.Assign(file);
  std::vector<std::byte> buffer(detected.format->layout.record_size);
  records::KeyedRecordStore store(detected.format->layout, name, buffer);
  return store.Open(records::Access::kReadOnly).ok() && store.Records(count).ok() && store.CheckEveryRecordReads().ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  // What SQLite left beside the last input belongs to no file now.
  std::error_code ignored;
  for (const char* companion : {"-journal", "-wal", "-shm"}) std::filesystem::remove(scratch.file + companion, ignored);
  {
    std::ofstream out(scratch.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(static_cast<bool>(out));
  }
  std::ostringstream out, err;
  const int code = ampgen::cli::RunExport({scratch.file, "", false}, out, err);
  std::int32_t count = -1;
  const bool merged = MergeReadsWhole(scratch.file, count);
  Require(merged == (code == ampgen::cli::kExitOk));
  if (code == ampgen::cli::kExitOk) {
    Require(err.str().empty());
    Require(out.str().find("\r\n") != std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = out.str().find("\r\n"); at != std::string::npos; at = out.str().find("\r\n", at + 2)) ++lines;
    Require(lines == static_cast<std::size_t>(count) + 1);
  } else {
    Require(code == ampgen::cli::kExitFailed);
    Require(!err.str().empty());
    const std::string lines = out.str();
    if (!lines.empty()) {
      std::size_t records = 0;
      for (std::size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at + 2)) ++records;
      Require(records >= 1);
      Require(err.str().find("after " + std::to_string(records - 1) + " record") != std::string::npos);
    }
  }
  return 0;
}
