#include "comparison/workbook_check.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/text/phrase.h"

namespace ampgen::comparison {
namespace {

// The ZIP container's records (PKWARE's APPNOTE), without ZIP64, which
// the workbooks written here do not use.
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndOfDirectorySize = 22, kDirectoryEntrySize = 46, kLocalHeaderSize = 30;
constexpr std::size_t kLongestComment = 65535;
constexpr std::size_t kPiece = 1 << 16;
constexpr std::size_t kEndsKept = 256;

std::uint32_t LittleEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(int fd, std::vector<unsigned char>& buffer, std::size_t size, off_t offset) {
  buffer.resize(size);
  return ::pread(fd, buffer.data(), size, offset) == static_cast<ssize_t>(size);
}

struct Part {
  std::string name;
  std::uint32_t method, packed_size, size, local_header;
};

// The parts that the container's table of contents lists.
std::optional<std::vector<Part>> TableOfContents(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndOfDirectorySize)) return std::nullopt;
  const std::size_t tail =
      std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kEndOfDirectorySize + kLongestComment);
  std::vector<unsigned char> b;
  if (!ReadAt(fd, b, tail, st.st_size - static_cast<off_t>(tail))) return std::nullopt;
  std::size_t end = tail - kEndOfDirectorySize + 1;
  do --end;
  while (end > 0 && LittleEndian(&b[end], 4) != kEndOfDirectory);
  if (LittleEndian(&b[end], 4) != kEndOfDirectory) return std::nullopt;
  const std::uint32_t count = LittleEndian(&b[end + 10], 2);
  const std::uint32_t size = LittleEndian(&b[end + 12], 4), offset = LittleEndian(&b[end + 16], 4);
  if (!ReadAt(fd, b, size, offset)) return std::nullopt;
  std::vector<Part> parts;
  for (std::size_t at = 0; parts.size() < count; ) {
    if (at + kDirectoryEntrySize > b.size() || LittleEndian(&b[at], 4) != kDirectoryEntry) return std::nullopt;
    const std::uint32_t name = LittleEndian(&b[at + 28], 2), extra = LittleEndian(&b[at + 30], 2),
                        comment = LittleEndian(&b[at + 32], 2);
    if (at + kDirectoryEntrySize + name > b.size()) return std::nullopt;
    parts.push_back({std::string(reinterpret_cast<const char*>(&b[at + kDirectoryEntrySize]), name),
                     LittleEndian(&b[at + 10], 2), LittleEndian(&b[at + 20], 4), LittleEndian(&b[at + 24], 4),
                     LittleEndian(&b[at + 42], 4)});
    at += kDirectoryEntrySize + name + extra + comment;
  }
  return parts;
}

// A part's text as it unpacks: its first and last bytes, and its length.
struct Ends {
  std::string head, tail;
  std::uint64_t length = 0;
  void Add(const char* text, std::size_t n) {
    length += n;
    head.append(text, std::min(n, kEndsKept - std::min(kEndsKept, head.size())));
    tail.append(text, n);
    if (tail.size() > kEndsKept) tail.erase(0, tail.size() - kEndsKept);
  }
};

std::optional<Ends> Unpack(int fd, const Part& part) {
  std::vector<unsigned char> in;
  if (!ReadAt(fd, in, kLocalHeaderSize, part.local_header) || LittleEndian(in.data(), 4) != kLocalHeader)
    return std::nullopt;
  off_t at = static_cast<off_t>(part.local_header + kLocalHeaderSize + LittleEndian(&in[26], 2) +
                                LittleEndian(&in[28], 2));
  constexpr std::uint32_t kStored = 0;
  if (part.method != kStored && part.method != Z_DEFLATED) return std::nullopt;
  Ends ends;
  z_stream z{};
  if (part.method == Z_DEFLATED && inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<char> out(kPiece);
  int rc = Z_OK;
  for (std::uint32_t left = part.packed_size; left > 0 && rc != Z_STREAM_END;) {
    const std::size_t n = std::min<std::size_t>(left, kPiece);
    if (!ReadAt(fd, in, n, at)) break;
    at += static_cast<off_t>(n);
    left -= static_cast<std::uint32_t>(n);
    if (part.method != Z_DEFLATED) {
      ends.Add(reinterpret_cast<const char*>(in.data()), n);
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR) rc = Z_OK;  // it needs the next piece to go on
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      ends.Add(out.data(), out.size() - z.avail_out);
    } while (rc == Z_OK && z.avail_out == 0);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  if (part.method == Z_DEFLATED) inflateEnd(&z);
  if (part.method == Z_DEFLATED && rc != Z_STREAM_END) return std::nullopt;
  return ends;
}

// The name of the element that the text opens with, after its declaration.
std::string RootElement(const std::string& head) {
  const auto declaration = head.rfind("?>", kEndsKept);
  const auto open = head.find('<', declaration == std::string::npos ? 0 : declaration + 2);
  if (open == std::string::npos) return "";
  const auto end = head.find_first_of(" \t\r\n/>", open + 1);
  return end == std::string::npos ? "" : head.substr(open + 1, end - open - 1);
}

}  // namespace

std::optional<std::string> WorkbookDamage(int fd) {
  const auto parts = TableOfContents(fd);
  if (!parts) return EN_("its table of contents cannot be read");
  for (const Part& part : *parts) {
    if (!part.name.ends_with(".xml") && !part.name.ends_with(".rels")) continue;
    auto ends = Unpack(fd, part);
    if (!ends || ends->length != part.size)
      return platform::Filled(EN_("its part %1$s cannot be unpacked"), {part.name});
    while (!ends->tail.empty() && std::isspace(static_cast<unsigned char>(ends->tail.back()))) ends->tail.pop_back();
    const std::string root = RootElement(ends->head);
    if (root.empty() || !ends->tail.ends_with("</" + root + ">"))
      return platform::Filled(EN_("its part %1$s was cut short"), {part.name});
  }
  return std::nullopt;
}

}  // namespace ampgen::comparison
