/*
 * Puts a layer over the POSIX file system that forwards each call unless an alteration applies to
 * it. A comma-separated text is parsed into an Alterations value, and the process-wide file system
 * object keeps its own copy and consults it in the calls that can be altered. Simulated failures
 * come back as errno values, in the same way as real ones, while simulated kills end the process
 * on the spot.
 */
#include "tests/faults/altered_files.h"

#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace faults {

namespace {

using platform::files::FileStatus;
using platform::files::FileSystem;
using platform::files::OpenMode;

class Altered final : public FileSystem {
 public:
  explicit Altered(const Alterations& alterations) : alterations_(alterations) {}

  int SyncDirectory(const std::string& directory) override {
    // The names are compared as text, not as places: with "dirsync-fails=e", a sync of "e" fails
    // but one of "./e" goes through.
    const bool fails = alterations_.directory_sync_fails || directory == alterations_.failing_directory;
    return fails ? EIO : posix_.SyncDirectory(directory);
  }
  int Rename(const std::string& from, const std::string& to) override {
    // The rename is carried out before the count is checked, so its effect is on disk when the
    // process ends. Failed renames count too. With die_after_rename 2, the first call makes
    // renames_ 1 and returns, the second makes it 2 and exits; 0 never matches, as the count is at
    // least 1 here.
    const int error = posix_.Rename(from, to);
    // Killed: no destructor, no flush, as SIGKILL would leave it.
    if (++renames_ == alterations_.die_after_rename) ::_exit(137);
    return error;
  }
  int Exchange(const std::string& one, const std::string& other) override {
    // The refusal comes before anything is touched, so both names still lead to their own files.
    return alterations_.no_exchange ? EINVAL : posix_.Exchange(one, other);
  }

  int Open(const std::string& n, const OpenMode& m, int& d) override { return posix_.Open(n, m, d); }
  int Close(int d) override { return posix_.Close(d); }
  int Write(int d, const void* x, std::size_t s) override { return posix_.Write(d, x, s); }
  int Read(int d, void* x, std::size_t s, off_t o, std::size_t& g) override { return posix_.Read(d, x, s, o, g); }
  int Sync(int d) override { return posix_.Sync(d); }
  int Link(const std::string& a, const std::string& b) override { return posix_.Link(a, b); }
  int Unlink(const std::string& n) override { return posix_.Unlink(n); }
  int MakeDirectory(const std::string& n, mode_t m) override { return posix_.MakeDirectory(n, m); }
  int RemoveDirectory(const std::string& n) override { return posix_.RemoveDirectory(n); }
  int Status(const std::string& n, bool f, FileStatus& s) override { return posix_.Status(n, f, s); }
  int StatusOf(int d, FileStatus& s) override { return posix_.StatusOf(d, s); }
  int Access(const std::string& n, int h) override { return posix_.Access(n, h); }
  int RealPath(const std::string& n, std::string& r) override { return posix_.RealPath(n, r); }
  int Attribute(const std::string& n, const std::string& a, bool f, std::string& v) override {
    return posix_.Attribute(n, a, f, v);
  }
  int AttributeOf(int d, const std::string& a, std::string& v) override { return posix_.AttributeOf(d, a, v); }
  int SetAttribute(int d, const std::string& a, const std::string& v) override { return posix_.SetAttribute(d, a, v); }
  int RemoveAttribute(int d, const std::string& a) override { return posix_.RemoveAttribute(d, a); }
  int ChangeMode(int d, mode_t m) override {
    // Exits before the change, so the file keeps the mode it had until then.
    if (alterations_.die_at_change_mode) ::_exit(137);
    return posix_.ChangeMode(d, m);
  }
  int ChangeGroup(int d, gid_t g) override { return posix_.ChangeGroup(d, g); }
  int Lock(int d, bool e, bool w) override { return posix_.Lock(d, e, w); }
  int Unlock(int d) override { return posix_.Unlock(d); }
  int List(const std::string& d, std::vector<std::string>& n) override { return posix_.List(d, n); }

 private:
  FileSystem& posix_ = platform::files::PosixFiles();
  Alterations alterations_;
  int renames_ = 0;
};

}  // namespace

std::optional<Alterations> ParseAlterations(const std::string& text) {
  Alterations alterations;
  std::istringstream in(text);
  const std::string kDie = "die-after-rename=", kSyncFails = "dirsync-fails=";
  // An empty text gives no items, hence the defaults; an empty item between two commas is refused.
  // A directory name holding a comma would be split here.
  for (std::string item; std::getline(in, item, ',');) {
    if (item == "dirsync-fails") {
      alterations.directory_sync_fails = true;
    } else if (item.rfind(kSyncFails, 0) == 0 && item.size() > kSyncFails.size()) {
      alterations.failing_directory = item.substr(kSyncFails.size());
    } else if (item == "die-at-change-mode") {
      alterations.die_at_change_mode = true;
    } else if (item == "no-exchange") {
      alterations.no_exchange = true;
    } else if (item.rfind(kDie, 0) == 0 && item.size() > kDie.size()) {
      try {
        alterations.die_after_rename = std::stoi(item.substr(kDie.size()));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return alterations;
}

FileSystem& AlteredFiles(const Alterations& alterations) {
  // Built on the first call only: later calls get the same object, rename count included, and
  // their argument has no effect.
  static Altered files(alterations);
  return files;
}

}  // namespace faults
