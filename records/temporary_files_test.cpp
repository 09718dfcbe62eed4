// Someone who may write a directory plants things under the temporary names
// to come: a link to a file of the user's, a link to nowhere, a directory
// anyone may enter. This test links its own choice of names in place of the
// random one, so it knows them beforehand; what is made under a temporary
// name is then always new, never the thing planted, and nothing the
// planted links lead to is touched. It also links its own mkdir, which can
// swap another directory in under a name just made, before it is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "records/random_name_part.h"
#include "records/temporary_files.h"
#include "tests/support/temp_dir.h"

namespace records {
namespace {

std::deque<std::string> next_parts;
int drawn = 0;
// When set, the next temporary directory made is swapped for this one
// straight after it is made, before it is opened.
std::string swapped_in;

}  // namespace

// In place of the random part: the ones the test fixed, then names of its own.
std::string RandomNamePart() {
  ++drawn;
  if (next_parts.empty()) return "unplanted" + std::to_string(drawn);
  std::string part = next_parts.front();
  next_parts.pop_front();
  return part;
}

}  // namespace records

// In place of the C library's, for this test only: a directory made under a
// temporary name may be swapped for another at once.
extern "C" int mkdir(const char* path, mode_t mode) {
  const int made = static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
  if (made == 0 && !records::swapped_in.empty() &&
      std::string(path).find(records::kTemporaryPrefix) != std::string::npos) {
    std::rename(records::swapped_in.c_str(), path);
    records::swapped_in.clear();
  }
  return made;
}

namespace records {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Planted {
  const char* what;
  // Plants under `name`; says what is wrong afterwards, "" when nothing is.
  std::function<std::function<std::string()>(const fs::path& dir, const fs::path& name)> plant;
};

const Planted kPlantings[] = {
    {"a link to the user's file",
     [](const fs::path& dir, const fs::path& name) {
       std::ofstream(dir / "victim") << "the user's";
       fs::create_symlink(dir / "victim", name);
       return std::function<std::string()>(
           [dir] { return ReadAll(dir / "victim") == "the user's" ? "" : "the linked file was written"; });
     }},
    {"a link to nowhere",
     [](const fs::path& dir, const fs::path& name) {
       fs::create_symlink(dir / "made-through-the-link", name);
       return std::function<std::string()>([dir] {
         return fs::exists(fs::symlink_status(dir / "made-through-the-link")) ? "a file was made where it led" : "";
       });
     }},
    {"a directory anyone may enter",
     [](const fs::path&, const fs::path& name) {
       fs::create_directory(name);
       fs::permissions(name, fs::perms(0755));
       return std::function<std::string()>([name] { return fs::is_empty(name) ? "" : "something went in it"; });
     }},
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.what; }

class TemporaryNames : public ::testing::TestWithParam<Planted> {
 protected:
  // The next two names drawn in `dir`, the first with the thing planted.
  fs::path PlantAtTheNextName() {
    next_parts = {"planted", "free"};
    const fs::path name = TemporaryNameIn(dir.path().string());
    next_parts = {"planted", "free"};
    check = GetParam().plant(dir.path(), name);
    return name;
  }
  fs::path Free() const {
    return fs::path(dir.path()) / (std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-free");
  }

  testsupport::TempDir dir;
  std::function<std::string()> check;
};

TEST_P(TemporaryNames, ANewFileIsMadeUnderAnotherName) {
  const fs::path planted = PlantAtTheNextName();
  {
    TemporaryFile file;
    ASSERT_EQ(0, file.Create(dir.path().string(), 0600));
    EXPECT_EQ(Free().string(), file.name());
    EXPECT_TRUE(file.StillNamed());
    EXPECT_EQ(1u, ::write(file.descriptor(), "x", 1));
  }
  EXPECT_EQ("", check());
  EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "the planted thing was removed";
}

TEST_P(TemporaryNames, ANewDirectoryIsMadeUnderAnotherNameForTheUserAlone) {
  const fs::path planted = PlantAtTheNextName();
  {
    TemporaryDirectory made;
    ASSERT_EQ(0, made.Create(dir.path().string()));
    struct stat st {};
    ASSERT_EQ(0, ::stat(made.path().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    struct stat free {};
    ASSERT_EQ(0, ::lstat(Free().c_str(), &free)) << "not made under the next name";
    EXPECT_EQ(free.st_ino, st.st_ino);
    std::ofstream(made.path() + "/inside") << "x";
  }
  EXPECT_EQ("", check());
  EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "the planted thing was removed";
}

// Swapped in between its making and its opening, a directory that anyone
// may enter is not taken for the one made.
TEST(TemporaryDirectory, ADirectorySwappedInThatOthersMayEnterIsRefused) {
  testsupport::TempDir dir;
  const fs::path other = dir.path() / "other";
  fs::create_directory(other);
  fs::permissions(other, fs::perms(0755));
  swapped_in = other.string();
  TemporaryDirectory made;
  EXPECT_NE(0, made.Create(dir.path().string()));
  EXPECT_TRUE(swapped_in.empty()) << "nothing was swapped in";
}

INSTANTIATE_TEST_SUITE_P(Planted, TemporaryNames, ::testing::ValuesIn(kPlantings), [](const auto& param_info) {
  std::string name;
  for (const char c : std::string(param_info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
}  // namespace records
