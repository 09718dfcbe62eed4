// The directory listing facility: the entries of a directory whose names
// match a pattern, with the standard file attribute bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeDirectory = 0x10;

struct ListedEntry {
  std::string name;       // as the file system spells it
  std::int32_t date = 0;  // standard date of the last modification, local time
  std::int32_t time = 0;  // standard time of the last modification
  std::int64_t size = 0;  // in bytes
  std::uint8_t attributes = 0;
};

// Lists the entries of the mask's directory (everything up to its last "/";
// the current directory when there is none) whose names match its pattern,
// where "*" stands for any run of characters and "?" for one, without regard
// to case. Plain files are always listed; directories, hidden entries (names
// beginning with ".") and system entries (anything that is neither a plain
// file nor a directory: pipes, sockets, devices, broken links) only when
// `include` asks for them. "." and ".." are never listed. A directory that
// does not exist gives no entries. The entries come sorted by name.
std::vector<ListedEntry> ListDirectory(std::string_view mask, std::uint8_t include);

// Whether a name matches a pattern of the mask, as ListDirectory matches.
bool MatchesPattern(std::string_view pattern, const std::string& name);

}  // namespace platform
