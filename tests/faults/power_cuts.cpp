// The states a power cut leaves, made again from the directory before the
// run and the run's log (power_recorder.cpp says what the log holds).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>

#include "tests/faults/power_cuts.h"

namespace faults {
namespace {

constexpr std::size_t kTornAt = 512;
// Beyond this many name changes unsynced at once, not every subset of them
// is tried: only none, all, each alone and all but each.
constexpr std::size_t kEverySubsetUpTo = 10;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Record {
  char type = 0;
  std::vector<std::string> fields;
  std::uint64_t Number(std::size_t i) const { return std::stoull(fields.at(i)); }
};

std::vector<Record> ParseLog(const std::string& text) {
  std::vector<Record> records;
  std::size_t at = 0;
  while (at < text.size()) {
    Record r;
    r.type = text[at++];
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      const std::size_t colon = text.find(':', at);
      const std::size_t size = std::stoull(text.substr(at, colon - at));
      r.fields.push_back(text.substr(colon + 1, size));
      at = colon + 1 + size;
    }
    records.push_back(std::move(r));
  }
  return records;
}

// One change not yet synced: a write or truncation of a file, or a name
// change, as what it makes each name it touches name (-1: nothing).
struct Change {
  enum class Kind { kWrite, kTruncate, kNames } kind = Kind::kWrite;
  int object = -1;
  std::uint64_t offset = 0;  // of a write; the size of a truncation
  std::string data;
  std::vector<std::pair<std::string, int>> names;
};

void Apply(std::string& contents, const Change& change, std::size_t keep = std::string::npos) {
  if (change.kind == Change::Kind::kTruncate) {
    contents.resize(change.offset);
    return;
  }
  const std::string_view data = std::string_view(change.data).substr(0, keep);
  if (contents.size() < change.offset + data.size()) contents.resize(change.offset + data.size());
  std::copy(data.begin(), data.end(), contents.begin() + static_cast<std::ptrdiff_t>(change.offset));
}

// The model of the disk while the log is read.
struct Disk {
  std::vector<std::string> durable;  // each file's contents at its last sync
  std::vector<std::string> current;
  std::map<std::uint64_t, int> by_inode;
  std::map<std::string, int> durable_names, current_names;
  std::vector<Change> unsynced;  // in the order they were made

  int NewObject(std::string contents) {
    durable.push_back(contents);
    current.push_back(std::move(contents));
    return static_cast<int>(durable.size()) - 1;
  }
  int Named(const std::string& name) const {
    const auto it = current_names.find(name);
    return it == current_names.end() ? -1 : it->second;
  }
  void ChangeNames(std::vector<std::pair<std::string, int>> names) {
    for (const auto& [name, object] : names) {
      if (object < 0) current_names.erase(name);
      else current_names[name] = object;
    }
    unsynced.push_back({Change::Kind::kNames, -1, 0, {}, std::move(names)});
  }
  void ChangeContents(Change change) {
    Apply(current[static_cast<std::size_t>(change.object)], change);
    unsynced.push_back(std::move(change));
  }
  void SyncFile(int object, const std::string* contents) {
    if (contents != nullptr) current[static_cast<std::size_t>(object)] = *contents;
    durable[static_cast<std::size_t>(object)] = current[static_cast<std::size_t>(object)];
    std::erase_if(unsynced, [object](const Change& c) { return c.kind != Change::Kind::kNames && c.object == object; });
  }
  void SyncDirectory() {
    durable_names = current_names;
    std::erase_if(unsynced, [](const Change& c) { return c.kind == Change::Kind::kNames; });
  }
};

// How the unsynced contents are cut: all lost, all but the last change
// kept, all kept with the last write torn.
enum class ContentCut { kAllLost, kAllButLast, kLastTorn };

std::vector<std::vector<bool>> NameSubsets(std::size_t n) {
  std::vector<std::vector<bool>> subsets;
  if (n <= kEverySubsetUpTo) {
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << n); ++bits) {
      std::vector<bool> s(n);
      for (std::size_t i = 0; i < n; ++i) s[i] = (bits >> i & 1) != 0;
      subsets.push_back(std::move(s));
    }
    return subsets;
  }
  subsets.push_back(std::vector<bool>(n, false));
  subsets.push_back(std::vector<bool>(n, true));
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<bool> alone(n, false), but(n, true);
    alone[i] = true;
    but[i] = false;
    subsets.push_back(alone);
    subsets.push_back(but);
  }
  return subsets;
}

// Every state of a cut now, into `out`.
void CutNow(const Disk& disk, int sync_point, bool after_run, PowerCutStates& out, std::set<std::string>& seen) {
  std::vector<const Change*> names;
  for (const auto& c : disk.unsynced)
    if (c.kind == Change::Kind::kNames) names.push_back(&c);
  const Change* last = disk.unsynced.empty() ? nullptr : &disk.unsynced.back();
  const bool last_is_long_write = last != nullptr && last->kind == Change::Kind::kWrite && last->data.size() > kTornAt;
  for (const ContentCut cut : {ContentCut::kAllLost, ContentCut::kAllButLast, ContentCut::kLastTorn}) {
    if (cut == ContentCut::kLastTorn && !last_is_long_write) continue;
    std::vector<std::string> contents = disk.durable;
    if (cut != ContentCut::kAllLost) {
      for (const auto& c : disk.unsynced) {
        if (c.kind == Change::Kind::kNames) continue;
        if (&c == last && cut == ContentCut::kAllButLast) continue;
        Apply(contents[static_cast<std::size_t>(c.object)], c, &c == last ? kTornAt : std::string::npos);
      }
    }
    static constexpr const char* kCutNames[] = {"all unsynced lost", "all kept but the last", "last write torn"};
    for (const auto& subset : NameSubsets(names.size())) {
      DiskState state;
      state.sync_point = sync_point;
      state.after_run = after_run;
      state.how = kCutNames[static_cast<int>(cut)];
      std::map<std::string, int> on_disk = disk.durable_names;
      std::string which;
      for (std::size_t i = 0; i < names.size(); ++i) {
        which += subset[i] ? '1' : '0';
        if (!subset[i]) continue;
        for (const auto& [name, object] : names[i]->names) {
          if (object < 0) on_disk.erase(name);
          else on_disk[name] = object;
        }
      }
      if (!names.empty()) state.how += ", name changes persisted " + which;
      // Numbered anew, in the order the names come.
      std::map<int, int> renumbered;
      for (const auto& [name, object] : on_disk) {
        auto [it, added] = renumbered.try_emplace(object, static_cast<int>(state.contents.size()));
        if (added) state.contents.push_back(contents[static_cast<std::size_t>(object)]);
        state.names[name] = it->second;
      }
      ++out.tried;
      if (seen.insert(state.Key()).second) out.states.push_back(std::move(state));
    }
  }
}

}  // namespace

void DiskState::WriteInto(const std::filesystem::path& directory) const {
  std::map<int, std::string> first_name;
  for (const auto& [name, object] : names) {
    const std::filesystem::path path = directory / name;
    if (const auto it = first_name.find(object); it != first_name.end()) {
      std::filesystem::create_hard_link(directory / it->second, path);
      continue;
    }
    first_name[object] = name;
    std::ofstream(path, std::ios::binary) << contents[static_cast<std::size_t>(object)];
  }
}

std::string DiskState::Key() const {
  // A state after the run is checked against the final state even where an
  // earlier cut left the same.
  std::string key = after_run ? "after the run\n" : "";
  for (const auto& [name, object] : names) {
    const std::string& c = contents[static_cast<std::size_t>(object)];
    key += name + "\n" + std::to_string(object) + " " + std::to_string(c.size()) + " " +
           std::to_string(std::hash<std::string>{}(c)) + "\n";
  }
  return key;
}

namespace {

// The disk's object that the inode is, or -1 for one the log never made.
int ObjectOf(const Disk& disk, std::uint64_t inode) {
  const auto it = disk.by_inode.find(inode);
  return it == disk.by_inode.end() ? -1 : it->second;
}

// One call of the log, done to the disk as the program saw it.
void Replay(Disk& disk, const Record& r) {
  switch (r.type) {
    case 'C': {
      const int object = disk.NewObject({});
      disk.by_inode[r.Number(0)] = object;
      disk.ChangeNames({{r.fields.at(1), object}});
      break;
    }
    case 'W':
    case 'T': {
      const int object = ObjectOf(disk, r.Number(0));
      if (object < 0) break;
      Change c{r.type == 'W' ? Change::Kind::kWrite : Change::Kind::kTruncate,
               object,
               r.Number(1),
               r.type == 'W' ? r.fields.at(2) : std::string(),
               {}};
      disk.ChangeContents(std::move(c));
      break;
    }
    case 'S':
      if (const int object = ObjectOf(disk, r.Number(0)); object >= 0)
        disk.SyncFile(object, r.fields.size() > 1 ? &r.fields[1] : nullptr);
      break;
    case 'D':
      disk.SyncDirectory();
      break;
    case 'L':
      disk.ChangeNames({{r.fields.at(2), disk.Named(r.fields.at(1))}});
      break;
    case 'R':
      disk.ChangeNames({{r.fields.at(1), -1}, {r.fields.at(2), disk.Named(r.fields.at(1))}});
      break;
    case 'X': {
      const int a = disk.Named(r.fields.at(0)), b = disk.Named(r.fields.at(1));
      disk.ChangeNames({{r.fields.at(0), b}, {r.fields.at(1), a}});
      break;
    }
    case 'U':
      disk.ChangeNames({{r.fields.at(0), -1}});
      break;
    default:
      throw std::runtime_error(std::string("the power log has a record of type ") + r.type);
  }
}

}  // namespace

PowerCuts::PowerCuts(const std::filesystem::path& directory) {
  for (const auto& e : std::filesystem::directory_iterator(directory)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    before_[e.path().filename().string()] = {st.st_ino, ReadAll(e.path())};
  }
}

PowerCutStates PowerCuts::StatesAfter(const std::string& log) const {
  Disk disk;
  for (const auto& [name, file] : before_) {
    auto [it, added] = disk.by_inode.try_emplace(file.inode, -1);
    if (added) it->second = disk.NewObject(file.contents);
    disk.current_names[name] = it->second;
  }
  disk.durable_names = disk.current_names;
  PowerCutStates out;
  std::set<std::string> seen;
  for (const Record& r : ParseLog(ReadAll(log))) {
    if (r.type == 'S' || r.type == 'D') CutNow(disk, out.sync_points++, false, out, seen);
    Replay(disk, r);
  }
  CutNow(disk, out.sync_points, true, out, seen);
  return out;
}

}  // namespace faults
