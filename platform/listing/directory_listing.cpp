/*
 * Lists a directory in one pass: the mask is split into directory and pattern, each matching name
 * is looked up for its type, permissions, size and time, and entries of a kind not asked for are
 * dropped. What remains is sorted at the end. MatchesPattern uses the same pattern translation and
 * case folding, so both agree on what matches.
 */
#include "platform/listing/directory_listing.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "platform/datetime/standard_datetime.h"

namespace platform {
namespace {

// Only "*" and "?" are wildcards here; anything fnmatch would read as a
// bracket expression or an escape is matched as itself.
std::string FnmatchPattern(std::string_view pattern) {
  // A backslash makes the next character literal for fnmatch: am[1].dat becomes am\[1\].dat.
  std::string out;
  for (char c : pattern) {
    if (c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, const std::string& name) {
  return ::fnmatch(FnmatchPattern(pattern).c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

std::vector<ListedEntry> ListDirectory(std::string_view mask, std::uint8_t include) {
  const auto slash = mask.rfind('/');
  // The slash stays on the directory, so a mask such as /am* lists the root and not an empty name.
  const std::string directory = slash == std::string_view::npos ? "." : std::string(mask.substr(0, slash + 1));
  const std::string pattern = FnmatchPattern(slash == std::string_view::npos ? mask : mask.substr(slash + 1));

  std::vector<ListedEntry> entries;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    const std::string path = directory + (directory.back() == '/' ? "" : "/") + name;
    struct stat st {};
    // stat follows links, so a link is listed as what it leads to. For a broken link lstat
    // describes the link itself, which then counts as a system entry. A file gone since readdir
    // fails both and is skipped.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) continue;

    std::uint8_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
    else if (!S_ISREG(st.st_mode)) attributes |= kAttributeSystem;
    if (name.front() == '.') attributes |= kAttributeHidden;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttributeReadOnly;
    // Read-only is left out here, as it never hides an entry. A hidden directory has 0x12, so an
    // include of 0x10 alone does not list it.
    const std::uint8_t optional = attributes & (kAttributeDirectory | kAttributeHidden | kAttributeSystem);
    if ((optional & include) != optional) continue;

    std::tm local{};
    const std::time_t modified = st.st_mtime;
    ::localtime_r(&modified, &local);
    // tm counts years from 1900 and months from 0.
    entries.push_back({name, StandardDate({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}),
                       StandardTime({local.tm_hour, local.tm_min, local.tm_sec, 0}),
                       static_cast<std::int64_t>(st.st_size), attributes});
  }
  ::closedir(dir);
  // readdir promises no order. The comparison is by character code, so capitals come before small
  // letters.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

}  // namespace platform
