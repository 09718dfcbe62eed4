// The POSIX file system under the program: what each call promises that the
// callers rely on (no link followed, no name taken over, a lock refused).
#include "platform/files/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace platform::files {
namespace {

// Reads through a standard stream, so the check does not depend on the interface under test.
std::string Contents(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PosixFileSystem, MakesWritesAndPlacesFilesWithoutFollowingOrTakingOverNames) {
  testsupport::TempDir dir;
  FileSystem& fs = Files();
  const std::string a = dir.file("a"), b = dir.file("b"), link = dir.file("link");
  int fd = -1;
  ASSERT_EQ(0, fs.Open(a, {.write = true, .creation = Creation::kExclusive}, fd));
  ASSERT_EQ(0, fs.Write(fd, "first", 5));
  EXPECT_EQ(0, fs.Sync(fd));
  EXPECT_EQ(0, fs.Close(fd));
  // The name is taken by now, so the exclusive open must fail rather than reopen the file.
  EXPECT_EQ(EEXIST, fs.Open(a, {.write = true, .creation = Creation::kExclusive}, fd));

  std::filesystem::create_symlink(a, link);
  // Without follow_link, O_NOFOLLOW turns a link in the last part of the name into ELOOP.
  EXPECT_EQ(ELOOP, fs.Open(link, {}, fd));
  ASSERT_EQ(0, fs.Open(link, {.follow_link = true}, fd));
  fs.Close(fd);
  FileStatus st;
  ASSERT_EQ(0, fs.Status(link, false, st));
  EXPECT_TRUE(S_ISLNK(st.mode));
  ASSERT_EQ(0, fs.Status(link, true, st));
  // 5 is the length of "first" in the target; the link's own size would be the length of the path
  // it holds.
  EXPECT_EQ(5, st.size);

  std::ofstream(b) << "second";
  EXPECT_EQ(EEXIST, fs.Link(a, b));
  // After the swap a holds "second" and b "first"; the rename then puts "first" back under a and
  // leaves no b.
  EXPECT_EQ(0, fs.Exchange(a, b));
  EXPECT_EQ("second", Contents(a));
  EXPECT_EQ("first", Contents(b));
  EXPECT_EQ(0, fs.Rename(b, a));
  EXPECT_EQ("first", Contents(a));
  EXPECT_EQ(0, fs.SyncDirectory(dir.path().string()));
  EXPECT_EQ(0, fs.Unlink(link));
  EXPECT_EQ(ENOENT, fs.Unlink(link));

  std::vector<std::string> names;
  ASSERT_EQ(0, fs.List(dir.path().string(), names));
  // The rename used up b and the unlink removed the link, so a alone remains.
  EXPECT_EQ(std::vector<std::string>{"a"}, names);
}

// flock ties a lock to the open file, not to the process, so two opens of one name in the same
// process compete as two programs would.
TEST(PosixFileSystem, ALockHeldIsRefusedToAnotherOpenWithoutWaiting) {
  testsupport::TempDir dir;
  FileSystem& fs = Files();
  int first = -1, second = -1;
  ASSERT_EQ(0, fs.Open(dir.file("lock"), {.write = true, .creation = Creation::kMayCreate}, first));
  ASSERT_EQ(0, fs.Open(dir.file("lock"), {.write = true}, second));
  EXPECT_EQ(0, fs.Lock(first, true, false));
  EXPECT_EQ(EWOULDBLOCK, fs.Lock(second, true, false));
  EXPECT_EQ(0, fs.Unlock(first));
  EXPECT_EQ(0, fs.Lock(second, false, false));
  fs.Close(first);
  fs.Close(second);
}

}  // namespace
}  // namespace platform::files
