/*
 * Runs the listing against real files, links and pipes in a temporary directory. The cases cover
 * which kinds of entry are let through, how wildcards and brackets match, what date, time and
 * attributes come back, and what an absent directory gives.
 */
#include "platform/listing/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/datetime/standard_datetime.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Keeps the order of the entries, so comparing the names also checks the sorting.
std::vector<std::string> Names(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(DirectoryListing, ListsMatchingPlainFilesAndDirectoriesButNoHiddenOrSystemEntries) {
  testsupport::TempDir dir;
  std::ofstream(dir.file("amv01002.dat")) << "12345";
  std::ofstream(dir.file("AMN01002.DAT")) << "";
  std::ofstream(dir.file("other.dat")) << "";
  std::ofstream(dir.file("am.txt")) << "";
  std::ofstream(dir.file(".am-hidden.dat")) << "";
  std::filesystem::create_directory(dir.file("am-folder.dat"));
  // A pipe is neither a plain file nor a directory, so it stands for the system entries, as does
  // the broken link made next.
  ASSERT_EQ(0, ::mkfifo(dir.file("am-pipe.dat").c_str(), 0600));
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("am-broken.dat"));

  const auto entries = ListDirectory(dir.with_slash() + "am*.dat", kAttributeDirectory);
  // "AMN01002.DAT" shows that case is ignored in matching but not in sorting: A comes before a,
  // and then the hyphen before v.
  EXPECT_EQ((std::vector<std::string>{"AMN01002.DAT", "am-folder.dat", "amv01002.dat"}), Names(entries));
  EXPECT_EQ(kAttributeDirectory, entries[1].attributes);
  EXPECT_EQ(5, entries[2].size);
  EXPECT_EQ(0, entries[2].attributes);

  EXPECT_EQ((std::vector<std::string>{"AMN01002.DAT", "amv01002.dat"}),
            Names(ListDirectory(dir.with_slash() + "am*.dat", 0)));
  const auto everything =
      ListDirectory(dir.with_slash() + "*am*", kAttributeDirectory | kAttributeHidden | kAttributeSystem);
  // Eight entries were made, and only other.dat has no "am" in its name. The hidden file counts
  // because "*" also matches a leading dot.
  EXPECT_EQ(7u, everything.size());
}

TEST(DirectoryListing, QuestionMarkIsOneCharacterAndBracketsAreThemselves) {
  testsupport::TempDir dir;
  for (const char* n : {"am1.dat", "am12.dat", "am[1].dat"}) std::ofstream(dir.file(n)) << "";
  EXPECT_EQ((std::vector<std::string>{"am1.dat"}), Names(ListDirectory(dir.with_slash() + "am?.dat", 0)));
  // Read as a bracket expression, [1] would match am1.dat instead.
  EXPECT_EQ((std::vector<std::string>{"am[1].dat"}), Names(ListDirectory(dir.with_slash() + "am[1].dat", 0)));
}

TEST(DirectoryListing, GivesTheModificationTimeAndTheReadOnlyBit) {
  testsupport::TempDir dir;
  const std::string path = dir.file("am.dat");
  std::ofstream(path) << "";
  std::tm when{};
  when.tm_year = 2004 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 31;
  when.tm_hour = 17;
  when.tm_min = 30;
  when.tm_sec = 5;
  // A negative value lets mktime work out whether daylight saving time applies, so the local hour
  // stays 17.
  when.tm_isdst = -1;
  const std::time_t t = std::mktime(&when);
  const timespec times[2] = {{t, 0}, {t, 0}};
  // Sets the access time and the modification time; the listing reports the second. It comes
  // before the chmod, which takes away every write bit and so gives the read-only attribute.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
  ::chmod(path.c_str(), 0444);
  const auto entries = ListDirectory(dir.with_slash() + "am*.dat", 0);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(StandardDate({2004, 12, 31}), entries[0].date);
  EXPECT_EQ(StandardTime({17, 30, 5, 0}), entries[0].time);
  EXPECT_EQ(kAttributeReadOnly, entries[0].attributes);
}

TEST(DirectoryListing, AnAbsentDirectoryGivesNothing) {
  EXPECT_TRUE(ListDirectory("/no/such/directory/am*.dat", kAttributeDirectory).empty());
}

}  // namespace
}  // namespace platform
