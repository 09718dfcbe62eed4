#include "comparison/workbook_check.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/files/file_system.h"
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
  std::size_t got = 0;
  return platform::files::Files().Read(fd, buffer.data(), size, offset, got) == 0 && got == size;
}

struct Part {
  std::string name;
  std::uint32_t method, packed_size, size, local_header;
};

// The parts that the container's table of contents lists.
std::optional<std::vector<Part>> TableOfContents(int fd) {
  platform::files::FileStatus st;
  if (platform::files::Files().StatusOf(fd, st) != 0 || st.size < static_cast<off_t>(kEndOfDirectorySize))
    return std::nullopt;
  const std::size_t tail =
      std::min<std::size_t>(static_cast<std::size_t>(st.size), kEndOfDirectorySize + kLongestComment);
  std::vector<unsigned char> b;
  if (!ReadAt(fd, b, tail, st.size - static_cast<off_t>(tail))) return std::nullopt;
  std::size_t end = tail - kEndOfDirectorySize + 1;
  do --end;
  while (end > 0 && LittleEndian(&b[end], 4) != kEndOfDirectory);
  if (LittleEndian(&b[end], 4) != kEndOfDirectory) return std::nullopt;
  const std::uint32_t count = LittleEndian(&b[end + 10], 2);
  const std::uint32_t size = LittleEndian(&b[end + 12], 4), offset = LittleEndian(&b[end + 16], 4);
  if (!ReadAt(fd, b, size, offset)) return std::nullopt;
  std::vector<Part> parts;
  for (std::size_t at = 0; parts.size() < count;) {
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

// One part's packed bytes unpacked a piece at a time.
class PartUnpacker {
 public:
  explicit PartUnpacker(std::uint32_t method) : deflated_(method == Z_DEFLATED) {
    inflating_ = deflated_ && inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    good_ = method == kStored || inflating_;
  }
  // The stream is released even when it went wrong: zlib holds its window until then.
  ~PartUnpacker() {
    if (inflating_) inflateEnd(&z_);
  }
  PartUnpacker(const PartUnpacker&) = delete;
  PartUnpacker& operator=(const PartUnpacker&) = delete;

  // Takes the next `n` packed bytes, of which `used` turn out to be the
  // part's: fewer than `n` where its packed stream ends. False when the
  // bytes are not such a stream.
  bool Feed(const unsigned char* in, std::size_t n, std::size_t& used) {
    used = 0;
    if (!good_) return false;
    if (!deflated_) {
      ends_.Add(reinterpret_cast<const char*>(in), n);
      used = n;
      return true;
    }
    z_.next_in = const_cast<unsigned char*>(in);
    z_.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(out_);
      z_.avail_out = sizeof out_;
      rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR) rc = Z_OK;  // it needs the next piece to go on
      if (rc != Z_OK && rc != Z_STREAM_END) {
        good_ = false;
        return false;
      }
      ends_.Add(out_, sizeof out_ - z_.avail_out);
    } while (rc == Z_OK && z_.avail_out == 0);
    ended_ = rc == Z_STREAM_END;
    used = n - z_.avail_in;
    return true;
  }
  // The packed stream has ended (a stored part never says so itself).
  bool ended() const { return ended_; }
  Ends& ends() { return ends_; }

 private:
  static constexpr std::uint32_t kStored = 0;
  const bool deflated_;
  bool inflating_ = false;
  bool good_ = false;
  bool ended_ = false;
  z_stream z_{};
  char out_[kPiece];
  Ends ends_;
};

}  // namespace

struct WorkbookFollower::Followed {
  Ends ends;
  std::uint32_t packed = 0;  // bytes
};

namespace {

// Where a part's packed bytes begin, from its local header; nothing when
// there is no local header at `at`.
std::optional<off_t> PackedStart(const std::vector<unsigned char>& header, off_t at) {
  if (header.size() < kLocalHeaderSize || LittleEndian(header.data(), 4) != kLocalHeader) return std::nullopt;
  return at + static_cast<off_t>(kLocalHeaderSize + LittleEndian(&header[26], 2) + LittleEndian(&header[28], 2));
}

std::optional<Ends> Unpack(int fd, const Part& part) {
  std::vector<unsigned char> in;
  if (!ReadAt(fd, in, kLocalHeaderSize, part.local_header)) return std::nullopt;
  const auto start = PackedStart(in, part.local_header);
  if (!start) return std::nullopt;
  auto unpacker = std::make_unique<PartUnpacker>(part.method);
  off_t at = *start;
  for (std::uint32_t left = part.packed_size; left > 0 && !unpacker->ended();) {
    const std::size_t n = std::min<std::size_t>(left, kPiece);
    std::size_t used = 0;
    if (!ReadAt(fd, in, n, at) || !unpacker->Feed(in.data(), n, used)) return std::nullopt;
    at += static_cast<off_t>(n);
    left -= static_cast<std::uint32_t>(n);
  }
  if (part.method == Z_DEFLATED && !unpacker->ended()) return std::nullopt;
  return std::move(unpacker->ends());
}

// The name of the element that the text opens with, after its declaration.
std::string RootElement(const std::string& head) {
  const auto declaration = head.rfind("?>", kEndsKept);
  const auto open = head.find('<', declaration == std::string::npos ? 0 : declaration + 2);
  if (open == std::string::npos) return "";
  const auto end = head.find_first_of(" \t\r\n/>", open + 1);
  return end == std::string::npos ? "" : head.substr(open + 1, end - open - 1);
}

// What is wrong with the workbook, from its table of contents: each XML
// part unpacked (or as `followed` unpacked it while it was written) must be
// as long as the table says, and end with the closing tag of the element it
// opens with.
std::optional<std::string> DamageOf(int fd, const std::map<std::uint32_t, WorkbookFollower::Followed>& followed) {
  const auto parts = TableOfContents(fd);
  if (!parts) return EN_("its table of contents cannot be read");
  for (const Part& part : *parts) {
    if (!part.name.ends_with(".xml") && !part.name.ends_with(".rels")) continue;
    std::optional<Ends> ends;
    if (const auto it = followed.find(part.local_header); it != followed.end() && it->second.packed == part.packed_size)
      ends = it->second.ends;
    else ends = Unpack(fd, part);
    if (!ends || ends->length != part.size)
      return platform::Filled(EN_("its part %1$s cannot be unpacked"), {part.name});
    while (!ends->tail.empty() && std::isspace(static_cast<unsigned char>(ends->tail.back()))) ends->tail.pop_back();
    const std::string root = RootElement(ends->head);
    if (root.empty() || !ends->tail.ends_with("</" + root + ">"))
      return platform::Filled(EN_("its part %1$s was cut short"), {part.name});
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WorkbookDamage(int fd) { return DamageOf(fd, {}); }

WorkbookFollower::WorkbookFollower(int fd) : fd_(fd), thread_([this] { Follow(); }) {}

WorkbookFollower::~WorkbookFollower() { Written(); }

void WorkbookFollower::Written() {
  {
    std::lock_guard lock(mutex_);
    written_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> WorkbookFollower::Damage() {
  Written();
  return DamageOf(fd_, followed_);
}

// Up to `n` bytes at `at`, once at least one is there; none once the writer
// is done and none came.
std::size_t WorkbookFollower::ReadWhenThere(unsigned char* buffer, std::size_t n, off_t at) {
  for (;;) {
    bool written = false;
    {
      std::lock_guard lock(mutex_);
      written = written_;
    }
    // Read after the look at the writer: what it wrote before it was done is there.
    std::size_t got = 0;
    if (platform::files::Files().Read(fd_, buffer, n, at, got) != 0) return 0;
    if (got > 0) return got;
    if (written) return 0;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return written_; });
  }
}

bool WorkbookFollower::ReadAllWhenThere(std::vector<unsigned char>& buffer, std::size_t n, off_t at) {
  buffer.resize(n);
  for (std::size_t got = 0; got < n;) {
    const std::size_t more = ReadWhenThere(buffer.data() + got, n - got, at + static_cast<off_t>(got));
    if (more == 0) return false;
    got += more;
  }
  return true;
}

// The parts one after the other, each unpacked as its bytes come: the
// writer puts a part's local header before its packed bytes, and writes its
// sizes into the header only afterwards, so only what the header says of
// its name and its packing is read there. A part of another kind, or one
// that never ends, is left to the check of the whole file.
void WorkbookFollower::Follow() {
  std::vector<unsigned char> in;
  for (off_t at = 0;;) {
    if (!ReadAllWhenThere(in, kLocalHeaderSize, at)) return;
    const auto start = PackedStart(in, at);
    constexpr std::uint32_t kSizesAfterThePart = 0x08;
    if (!start || (LittleEndian(&in[6], 2) & kSizesAfterThePart) != 0 || LittleEndian(&in[8], 2) != Z_DEFLATED) return;
    if (!ReadAllWhenThere(in, static_cast<std::size_t>(*start - at - static_cast<off_t>(kLocalHeaderSize)),
                          at + static_cast<off_t>(kLocalHeaderSize)))
      return;
    auto unpacker = std::make_unique<PartUnpacker>(Z_DEFLATED);
    in.resize(kPiece);
    off_t end = *start;
    while (!unpacker->ended()) {
      const std::size_t n = ReadWhenThere(in.data(), in.size(), end);
      std::size_t used = 0;
      if (n == 0 || !unpacker->Feed(in.data(), n, used)) return;
      end += static_cast<off_t>(used);
    }
    followed_[static_cast<std::uint32_t>(at)] = {std::move(unpacker->ends()), static_cast<std::uint32_t>(end - *start)};
    at = end;
  }
}

}  // namespace ampgen::comparison
