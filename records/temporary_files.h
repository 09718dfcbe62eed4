#pragma once

// A new record file is made under a temporary name in the directory it goes
// to, and linked or renamed to its own name only when it is whole: the name
// never names a file half made. A process killed meanwhile leaves only the
// temporary file, which later runs clear away.
//
// Whoever else may write the directory must not be able to turn the
// temporary name against the user: a link or a file of theirs put there
// beforehand, or swapped in while the file is being made. So the name cannot
// be foreseen, the file is created there and then (never opened through a
// link, never an existing one), and what is put in place is checked to be
// that very file.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace records {

// "DIRECTORY/.ampgen-new-PID-RANDOM": a name that tells which process made
// it, so that what killed runs leave can be cleared, with a random part
// that no other program can foresee. It fits whatever the target's length.
inline constexpr std::string_view kTemporaryPrefix = ".ampgen-new-";
std::string TemporaryNameIn(const std::string& directory);

// The directory a file's name puts it in ("." for a bare name).
std::string DirectoryOf(const std::string& name);

// Which file a name leads to.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The plain file that the name itself names; nothing when it names none, or
// a link, or anything else.
std::optional<FileIdentity> PlainFileAt(const std::string& path);

// How giving a temporary file its own name ended.
struct Placement {
  enum class Outcome {
    kDone,
    kNameTaken,       // something has the name, and it was not to be replaced
    kNotTheFileMade,  // the temporary name no longer names the file made
    kFailed,          // `error` says why
  };
  Outcome outcome = Outcome::kDone;
  int error = 0;
  bool done() const { return outcome == Outcome::kDone; }
};

// Gives the file that `from` names, which must be `made`, the name `to`: over
// whatever has it with `replace`, else only when nothing has it. The name is
// checked to name `made` before, and `to` after; another file found there
// then is not left under `to`.
Placement PutInPlace(const std::string& from, FileIdentity made, const std::string& to, bool replace);

// A new empty file under a fresh temporary name, held open, and removed
// unless it was put in place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates it in `directory`, with `mode` (less the umask): 0, or the errno
  // of the failure.
  int Create(const std::string& directory, mode_t mode);
  const std::string& name() const { return name_; }
  int descriptor() const { return fd_; }
  FileIdentity identity() const { return identity_; }
  // Whether the temporary name still names this file itself.
  bool StillNamed() const { return PlainFileAt(name_) == identity_; }
  Placement PutInPlace(const std::string& target, bool replace);
  // Removes the temporary name, when it still names this file.
  void Remove();

 private:
  std::string name_;
  int fd_ = -1;
  FileIdentity identity_;
};

// A new directory that only this user may enter, under a fresh temporary
// name, held open, and removed with what is left in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() = default;
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Creates it in `directory`: 0, or the errno of the failure.
  int Create(const std::string& directory);
  // A name that reaches this very directory through its descriptor, even
  // when its temporary name has been taken meanwhile.
  std::string path() const;

 private:
  std::string name_;
  int fd_ = -1;
};

// A name that reaches the file a descriptor has open, never through its
// name: for a library that opens files only by name.
std::string PathThroughDescriptor(int fd);

// Removes the temporary files and directories (and whatever SQLite put
// beside them) of runs whose process is gone, as a killed run leaves them;
// only those of this user, never through a link. Earlier versions of
// import named them ".TARGET.new-PID-N": `older_prefix` names those.
void ClearDeadRunsLeftovers(const std::string& directory, std::string_view older_prefix = {});

// Where the file system cannot exchange two names in one step, the file of
// `name` waits under this name beside `other` while `other`'s takes its
// place: a name that no clean-up removes, so that a run killed meanwhile
// leaves every row under a name the next run finds.
inline constexpr std::string_view kSwapSuffix = ".swap";
std::string SwapNameOf(const std::string& other);

// What an exchange that a killed run left half done was, and is now.
enum class InterruptedSwap {
  kNone,      // none was left
  kUndone,    // nothing had been swapped; the waiting name is removed
  kFinished,  // both names had been given but the last: now it is too
  kUnclear,   // the waiting file is neither of the two: left for a person
};
// Looks for what an exchange of `name` and `other` left, and finishes or
// undoes it: 0, or the errno of a failure.
int FinishInterruptedSwap(const std::string& name, const std::string& other, InterruptedSwap& found);

// Makes a name just linked or renamed in `directory` last through a crash:
// 0, or the errno of the failure. A file system that cannot sync a
// directory at all (EINVAL), or a directory that this user may write but
// not read, so not open to sync (EACCES), keeps its names as it keeps them:
// that is no failure of this run.
int SyncDirectory(const std::string& directory);

}  // namespace records
