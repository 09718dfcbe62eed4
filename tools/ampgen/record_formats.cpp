#include "tools/ampgen/record_formats.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "records/data_place.h"
#include "records/keyed_record_store.h"
#include "records/server_name.h"

namespace ampgen::cli {
namespace {

// The table names an SQLite file holds, or nothing when it is not a database.
std::optional<std::vector<std::string>> TableNames(const std::string& path) {
  sqlite3* db = nullptr;
  std::optional<std::vector<std::string>> names;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      names.emplace();
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        names->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      if (rc != SQLITE_DONE) names.reset();
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return names;
}

}  // namespace

const RecordFormat* FormatByWord(std::string_view word) {
  for (const auto& f : kRecordFormats)
    if (f.word == word) return &f;
  return nullptr;
}

DetectedFormat DetectFormat(const std::string& path) {
  if (records::IsServerName(path)) {
    const records::RecordLayout* layout = nullptr;
    const auto status = records::LayoutOfFile(path, layout);
    for (const auto& f : kRecordFormats)
      if (&f.layout == layout) return {&f, {}};
    return {nullptr, status.ok() ? "is not a record file" : status.reason()};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {nullptr, errno == ENOENT ? "does not exist" : std::strerror(errno)};
  if (S_ISDIR(st.st_mode)) return {nullptr, "is a directory"};
  if (const auto tables = TableNames(path)) {
    for (const auto& f : kRecordFormats)
      for (const auto& t : *tables)
        if (t == f.layout.name) return {&f, {}};
  }
  // Not one of ours: the store says why in its own words.
  records::FileNameVariable name{};
  name.Assign(path);
  std::vector<std::byte> buffer(records::kAmpLayout.record_size);
  records::KeyedRecordStore store(records::kAmpLayout, name, buffer);
  const auto status = store.Open(records::Access::kReadOnly);
  return {nullptr, status.ok() ? "is not a record file" : status.reason()};
}

}  // namespace ampgen::cli
