/*
 * Answers questions about places and record files by first asking IsOnServer which kind a name is:
 * paths go to the file system, server names are parsed into a ServerName and put to the server.
 * Finding a file's layout and moving one skip that question: the first leaves the name to the
 * record store, the second parses both names as server names. Nothing is kept between calls, so
 * each answer holds only for the moment it was asked.
 */
#include "records/data_place.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/datetime/standard_datetime.h"
#include "platform/files/file_system.h"
#include "records/backend_for_name.h"
#include "records/keyed_record_store.h"
#include "records/layouts/known_layouts.h"
#include "records/layouts/latin1.h"
#include "records/postgres/catalog.h"
#include "records/postgres/name.h"
#include "records/store_errors.h"

namespace records {
namespace {

// Names come back from the server in UTF-8 and go on in ISO-8859-1, as the
// module keeps names, where they can.
std::string ModuleName(const std::string& utf8) {
  if (auto latin1 = Utf8ToLatin1(utf8)) return *latin1;
  return utf8;
}

// Each layout's store opens only a file of its own layout.
Status LayoutAndCountOfFile(const std::string& name, const RecordLayout*& layout, std::int32_t& count, bool counted) {
  layout = nullptr;
  count = 0;
  Status first;
  // Tries the layouts in turn, each with a new store and a buffer of that layout's record size. A
  // file of the second layout fails the first pass, opens on the second and returns there.
  for (const auto* candidate : kKnownLayouts) {
    FileNameVariable variable{};
    variable.Assign(name);
    std::vector<std::byte> buffer(candidate->record_size);
    KeyedRecordStore store(*candidate, variable, buffer);
    Status s = store.Open(Access::kReadOnly);
    if (s.ok() && counted) s = store.Records(count);
    if (s.ok()) {
      layout = candidate;
      return s;
    }
    // When no layout fits, the caller gets the first layout's error; those of later candidates are
    // dropped.
    if (candidate == kKnownLayouts[0]) first = s;
  }
  return first;
}

}  // namespace

Status CheckPlace(std::string_view place) {
  std::string name(place);
  // An empty place becomes "/", and the empty test must come first because back() on an empty
  // string is undefined.
  if (name.empty() || name.back() != '/') name += '/';
  if (IsOnServer(name)) {
    ServerName parsed;
    if (Status s = ParseServerName(name, parsed); !s.ok()) return s;
    return ReachServer(parsed);
  }
  platform::files::FileStatus st;
  if (platform::files::Files().Status(name, true, st) != 0 || !S_ISDIR(st.mode)) return errors::Absent();
  return Status::Ok();
}

std::vector<platform::ListedEntry> ListPlace(std::string_view mask, std::uint8_t include) {
  if (!IsOnServer(mask)) return platform::ListDirectory(mask, include);
  std::vector<platform::ListedEntry> entries;
  const auto slash = mask.rfind('/');
  ServerName place;
  if (!ParseServerName(mask.substr(0, slash + 1), place).ok()) return entries;
  const std::string pattern(mask.substr(slash + 1));
  std::vector<CatalogEntry> files;
  if (!ListServerPlace(place, files).ok()) return entries;  // as a directory that cannot be read
  for (const auto& f : files) {
    const std::string name = ModuleName(f.file);
    // Matched after conversion, so that the mask and the name are compared in the module's
    // encoding.
    if (!platform::MatchesPattern(pattern, name)) continue;
    std::tm local{};
    const std::time_t modified = static_cast<std::time_t>(f.modified);
    ::localtime_r(&modified, &local);
    // std::tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
    entries.push_back({name, platform::StandardDate({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}),
                       platform::StandardTime({local.tm_hour, local.tm_min, local.tm_sec, 0}), f.size,
                       static_cast<std::uint8_t>(f.writable ? 0 : platform::kAttributeReadOnly)});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

bool SamePlace(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Places on a server are one only when spelled alike, which the line above has settled.
  if (a.empty() || b.empty() || IsOnServer(a) || IsOnServer(b)) return false;
  platform::files::FileStatus one, other;
  auto& files = platform::files::Files();
  // An inode number is unique only within its device, so both must agree.
  return files.Status(a, true, one) == 0 && files.Status(b, true, other) == 0 && one.device == other.device &&
         one.inode == other.inode;
}

bool NameTaken(const std::string& name) {
  if (!IsOnServer(name)) {
    // Any failure counts as not taken here, whereas FindName takes only ENOENT for a free name: on
    // EACCES this gives false and FindName sets true.
    platform::files::FileStatus st;
    return platform::files::Files().Status(name, false, st) == 0;
  }
  bool taken = false;
  return FindName(name, taken).ok() && taken;
}

Status FindName(const std::string& name, bool& taken) {
  taken = false;
  if (!IsOnServer(name)) {
    platform::files::FileStatus st;
    taken = platform::files::Files().Status(name, false, st) != ENOENT;
    return Status::Ok();
  }
  ServerName parsed;
  // On an error `taken` stays false, so callers must check the status before relying on it.
  if (Status s = ParseServerName(name, parsed); !s.ok()) return s;
  CatalogEntry entry;
  bool found = false, table = false;
  if (Status s = FindServerFile(parsed, entry, found, table); !s.ok()) return s;
  taken = found || table;
  return Status::Ok();
}

Status LayoutOfFile(const std::string& name, const RecordLayout*& layout) {
  std::int32_t count = 0;
  return LayoutAndCountOfFile(name, layout, count, false);
}

Status LayoutAndCountOfFile(const std::string& name, const RecordLayout*& layout, std::int32_t& count) {
  return LayoutAndCountOfFile(name, layout, count, true);
}

Status MoveRecordFile(const std::string& from, const std::string& to, bool replace) {
  ServerName a, b;
  // Both names are parsed before the server is asked, so one that does not parse moves nothing.
  if (Status s = ParseServerName(from, a); !s.ok()) return s;
  if (Status s = ParseServerName(to, b); !s.ok()) return s;
  return MoveServerFile(a, b, replace);
}

}  // namespace records
