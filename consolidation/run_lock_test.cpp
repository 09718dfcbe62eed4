// One run at a time into a comparison file: a run that finds another holding
// the lock file of the data directory waits for it, and is refused once the
// wait is over, told who holds it. Nothing else that another user can do to
// the directory holds a run up, leads it astray or lets it run unlocked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "consolidation/batch_test_fixture.h"
#include "consolidation/run_lock.h"

namespace ampgen {
namespace {

constexpr uid_t kNobody = 65534;

// A lock held by this process, on a descriptor of its own: any other open
// of the file, in this process or another, waits for it.
class HeldLock {
 public:
  HeldLock(const std::filesystem::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    // In a death test's own process the test's process holds it already.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Case {
  const char* name;
  // Done to the data directory before the run; what it holds lasts the run.
  std::function<std::unique_ptr<HeldLock>(const std::filesystem::path& dir)> plant;
  bool as_owner_nobody;  // the directory given to nobody, mode 0333, and the run made by nobody
  const char* refusal;   // a pattern for what the run is told; nothing when it must run
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kHeld =
    "está bloqueado por otro proceso: el proceso [0-9]+ \\(.+\\) del usuario .+ tiene .*/\\.ampgen-lock, "
    "el bloqueo de una consolidación a la vez";

// Held by another, in a file that the run's user may write too.
std::unique_ptr<HeldLock> HoldLockFile(const std::filesystem::path& dir) {
  auto held = std::make_unique<HeldLock>(dir / ".ampgen-lock", O_RDONLY | O_CREAT);
  ::chmod((dir / ".ampgen-lock").c_str(), 0666);
  return held;
}

const Case kCases[] = {
    {"DirectoryFlockedByAnother",
     [](const auto& dir) { return std::make_unique<HeldLock>(dir, O_RDONLY | O_DIRECTORY); }, false, nullptr},
    {"LockFileHeldByAnother", HoldLockFile, false, kHeld.c_str()},
    {"DirectoryOfMode0333", [](const auto&) { return nullptr; }, true, nullptr},
    {"DirectoryOfMode0333AndLockFileHeld", HoldLockFile, true, kHeld.c_str()},
    {"LockFileALinkToAnotherFile",
     [](const auto& dir) {
       std::ofstream(dir / "victim").close();
       std::filesystem::create_symlink(dir / "victim", dir / ".ampgen-lock");
       return nullptr;
     },
     false, ".*/\\.ampgen-lock, el bloqueo de una consolidación a la vez, es un enlace simbólico"},
    {"LockFileAFifo",
     [](const auto& dir) {
       ::mkfifo((dir / ".ampgen-lock").c_str(), 0666);
       return nullptr;
     },
     false, ".*/\\.ampgen-lock, el bloqueo de una consolidación a la vez, no es un archivo normal"},
    {"LockFileThatItsUserCannotOpen",
     [](const auto& dir) {
       std::ofstream(dir / ".ampgen-lock").close();
       ::chmod((dir / ".ampgen-lock").c_str(), 0600);
       return nullptr;
     },
     true, ".*/\\.ampgen-lock, el bloqueo de una consolidación a la vez, no se puede abrir: permiso denegado"},
};

class RunLockCases : public BatchTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Runs, and says what went wrong: nothing when the run did as the case says.
  std::string RunAndCheck(const Case& c) {
    RunCurrent();
    const std::vector<std::string> told = Told();
    if (c.refusal == nullptr) {
      if (!told.empty()) return "refused: " + told.front();
      if (Rows().size() != 1 || MarkOf(1) != 0) return "the file was not merged";
      if (std::filesystem::exists(std::filesystem::symlink_status(File(".ampgen-lock"))))
        return "the lock file was left behind";
      return "";
    }
    const std::regex expected("Generacion \\|No se pudo abrir " + File("AMP.dat") + ": " + c.refusal);
    if (told.size() != 1 || !std::regex_match(told.front(), expected))
      return "told: " + (told.empty() ? std::string("nothing") : told.front());
    if (MarkOf(1) != 1 || !procedure.counts.ended_early) return "the run went on";
    return std::filesystem::exists(File("AMP.dat")) ? "the comparison file was made" : "";
  }
};

TEST_P(RunLockCases, HoldUpRunsOnlyForTheRunLock) {
  const Case& c = GetParam();
  testsupport::WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  List("amn01002.dat");
  const auto held = c.plant(dir.path());
  procedure.batch_lock_wait_ms = 100;
  if (!c.as_owner_nobody) {
    EXPECT_EQ("", RunAndCheck(c));
  } else {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as another user";
    ::chmod(File("amn01002.dat").c_str(), 0644);
    ::chown(dir.path().c_str(), kNobody, kNobody);
    ::chmod(dir.path().c_str(), 0333);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(3);
          const std::string problem = RunAndCheck(c);
          std::fprintf(stderr, "%s\n", problem.c_str());
          // Its own directory, which the fixture would remove but for the exit.
          std::error_code ignored;
          ::chmod(dir.path().c_str(), 0700);
          std::filesystem::remove_all(dir.path(), ignored);
          std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  if (std::filesystem::exists(dir.path() / "victim")) {
    EXPECT_EQ(0u, std::filesystem::file_size(dir.path() / "victim"));
  }
}

INSTANTIATE_TEST_SUITE_P(AnotherUsersDoings, RunLockCases, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

using RunLockTest = BatchTest;

TEST_F(RunLockTest, ARunWaitsForTheOtherToEnd) {
  testsupport::WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  List("amn01002.dat");
  HeldLock other(dir.path() / ".ampgen-lock", O_RDONLY | O_CREAT);
  // The run takes the lock before it makes the comparison file: while the
  // other holds it, there is none; and the run ends only after the other.
  std::atomic<bool> released{false};
  bool made_while_held = true;
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    made_while_held = std::filesystem::exists(File("AMP.dat"));
    released = true;
    other.Release();
  });
  RunCurrent();
  const bool ended_after_the_other = released;
  ends.join();
  EXPECT_TRUE(ended_after_the_other) << "the run did not wait for the lock";
  EXPECT_FALSE(made_while_held) << "the run made the comparison file while the other held the lock";
  EXPECT_TRUE(Told().empty()) << Told().front();
  EXPECT_EQ(1u, Rows().size());
  EXPECT_EQ(0, MarkOf(1));
}

// How many of this process's descriptors are open on the file `path` names.
int DescriptorsOn(const std::filesystem::path& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino) ++count;
  }
  return count;
}

// Waits, for at most a minute, until `done` says so.
bool WaitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The lock file that a run waits on is removed and a second run locks the
// one made next before the first holder lets go: the waiting run, which
// then gets a lock on a file no longer named, keeps waiting for the second.
TEST_F(RunLockTest, AWaitingRunKeepsWaitingWhenTheLockFileIsReplaced) {
  const std::filesystem::path lock_file = dir.path() / ".ampgen-lock";
  auto first = std::make_unique<HeldLock>(lock_file, O_RDONLY | O_CREAT);
  std::atomic<bool> returned{false};
  records::Status status = records::Status::Ok();
  RunLock waiting;
  std::thread run([&] {
    status = waiting.Acquire(File("AMP.dat"), 120000);
    returned = true;
  });
  // Once the waiting run has the first file open, it is removed and the
  // second run makes and locks another; only then does the first let go.
  const bool opened = WaitFor([&] { return DescriptorsOn(lock_file) == 2; });
  std::filesystem::remove(lock_file);
  HeldLock second(lock_file, O_RDONLY | O_CREAT);
  first.reset();
  // The waiting run either took the lock it was left with, or opened the
  // second file to wait on it.
  const bool moved = WaitFor([&] { return returned || DescriptorsOn(lock_file) == 2; });
  const bool returned_while_held = returned;
  second.Release();
  run.join();
  EXPECT_TRUE(opened && moved) << "the waiting run did not open the lock file";
  EXPECT_FALSE(returned_while_held) << "the run went on while the second held the lock";
  EXPECT_TRUE(status.ok()) << status.reason();
}

}  // namespace
}  // namespace ampgen
