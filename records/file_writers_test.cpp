// Who could have written a file, as the system would let them: by owner,
// mode bits, group membership (primary and other groups) and access list.
#include "records/file_writers.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace records {
namespace {

// The tests need this number to be the user nobody, with nogroup among its groups: access lists
// and an expected message use the names.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kUnknownOwner = 43210;  // a number the system knows no user by

struct Member {
  uid_t user;
  gid_t group;  // one of the user's other groups, not their own
};

// A user who is in a group other than their own, from the system's list.
std::optional<Member> MemberOfAnotherGroup() {
  std::optional<Member> found;
  ::setgrent();
  while (const struct group* g = ::getgrent()) {
    for (char** name = g->gr_mem; name != nullptr && *name != nullptr && !found; ++name) {
      const struct passwd* p = ::getpwnam(*name);
      // Copies the numbers out, since getgrent and getpwnam may reuse their storage on the next
      // call. The superuser is passed over because CouldWrite accepts them before it looks at
      // groups.
      if (p != nullptr && p->pw_gid != g->gr_gid && p->pw_uid != 0) found = Member{p->pw_uid, g->gr_gid};
    }
    if (found) break;
  }
  ::endgrent();
  return found;
}

// Gives each test a file name in its own temporary directory, and skips the test unless it runs as
// root, since Made hands the file to another owner.
class FileWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root, to give files to other users and groups";
  }
  // A file of another owner, of that group and mode, and access list when
  // one is given (setfacl's words).
  platform::files::FileStatus Made(gid_t group, mode_t mode, const std::string& acl = "") {
    std::ofstream(file).close();
    EXPECT_EQ(0, ::chown(file.c_str(), kUnknownOwner, group));
    // Sets the mode outright, as the umask would trim it at creation: under 022, 0666 would become
    // 0644.
    EXPECT_EQ(0, ::chmod(file.c_str(), mode));
    if (!acl.empty()) {
      const auto set = testsupport::RunCommand({"setfacl", "-m", acl, file});
      EXPECT_EQ(0, set.exit_code) << set.err;
    }
    // Read last: setting an access list makes the mode's group bits show the list's mask.
    platform::files::FileStatus st;
    EXPECT_EQ(0, platform::files::Files().Status(file, true, st));
    return st;
  }

  testsupport::TempDir dir;
  // Initialized from dir, so it must stay declared after it.
  const std::string file = dir.file("AMP.dat");
};

// Covers the owner, the superuser, everyone's bit, the group bit and the access list. In the mask
// case the entry's rw is 6 and the mask's r is 4: 6 & 4 & 2 is 0, so the write is refused.
TEST_F(FileWriters, AUserCouldWriteAFileAsTheSystemWouldLetThem) {
  struct Case {
    const char* what;
    gid_t group;
    mode_t mode;
    std::string acl;
    uid_t user;
    bool could;
  };
  const Case cases[] = {
      {"its owner, whatever its mode", 0, 0444, "", kUnknownOwner, true},
      {"the superuser", 0, 0600, "", 0, true},
      {"another user, of another group", 0, 0664, "", kNobody, false},
      {"anyone, where everyone may write", 0, 0666, "", kNobody, true},
      {"a member of its group, which may not write", kNogroup, 0640, "", kNobody, false},
      {"a member of its group, which may write", kNogroup, 0660, "", kNobody, true},
      {"a user the access list lets write", 0, 0640, "u:nobody:rw", kNobody, true},
      {"a user the access list lets only read", 0, 0640, "u:nobody:r", kNobody, false},
      {"a user whose entry the mask limits", 0, 0640, "u:nobody:rw,m::r", kNobody, false},
      {"a member of a group the access list lets write", 0, 0640, "g:nogroup:rw", kNobody, true},
      {"a member of the file's group, the list's mask letting it write", kNogroup, 0640, "g:nogroup:rw", kNobody, true},
  };
  for (const auto& c : cases) {
    const platform::files::FileStatus st = Made(c.group, c.mode, c.acl);
    EXPECT_EQ(c.could, CouldWrite(c.user, file, st)) << c.what;
  }
}

TEST_F(FileWriters, AMemberByAnotherGroupThanTheirOwnCouldWriteAGroupWritableFile) {
  const auto member = MemberOfAnotherGroup();
  if (!member) GTEST_SKIP() << "no user of this system is in a group other than their own";
  // The file is kUnknownOwner's and gives others nothing, so the group bit decides: 0660 has 020
  // set, 0640 has not.
  EXPECT_TRUE(CouldWrite(member->user, file, Made(member->group, 0660)));
  EXPECT_FALSE(CouldWrite(member->user, file, Made(member->group, 0640)));
}

// The target is 0644, so its owner and the superuser are the ones who could write it. Root makes
// the link and the directory and would pass that check, so these two are refused for their type.
TEST_F(FileWriters, AFileBesideIsRefusedWithItsNameAndOwner) {
  const platform::files::FileStatus target = Made(0, 0644);
  const std::string beside = file + "-journal";
  struct Case {
    const char* what;
    void (*plant)(const std::string& path);
    const char* says;  // empty: used
  };
  const Case cases[] = {
      {"none", [](const std::string&) {}, ""},
      {"the file's owner's",
       [](const std::string& p) {
         std::ofstream(p).close();
         ::chown(p.c_str(), kUnknownOwner, 0);
       },
       ""},
      {"another user's",
       [](const std::string& p) {
         std::ofstream(p).close();
         ::chown(p.c_str(), kNobody, kNogroup);
       },
       "AMP.dat-journal es de nobody, que no puede escribir en este archivo: no se usa"},
      {"a link", [](const std::string& p) { ::symlink("/etc/passwd", p.c_str()); },
       "AMP.dat-journal es un enlace simbólico: no se usa"},
      {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
       "AMP.dat-journal no es un archivo normal: no se usa"},
  };
  for (const auto& c : cases) {
    // Clears what the last case planted; remove_all deletes a link itself, not what it points to.
    std::filesystem::remove_all(beside);
    c.plant(beside);
    const Status checked = CheckWrittenByAWriterOf(beside, file, target);
    if (*c.says == '\0') {
      EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.reason();
    } else {
      EXPECT_FALSE(checked.ok()) << c.what;
      // Searches within the reason, because the message begins with the whole path, not the bare
      // file name.
      EXPECT_NE(std::string::npos, checked.reason().find(c.says)) << c.what << ": " << checked.reason();
    }
  }
}

TEST_F(FileWriters, ANameTooLongForTheSystemHasNothingBesideIt) {
  const platform::files::FileStatus target = Made(0, 0644);
  // Linux file systems commonly limit a name to 255 bytes, so 300 makes the status call fail with
  // ENAMETOOLONG, which counts as no file.
  EXPECT_TRUE(CheckWrittenByAWriterOf(dir.file(std::string(300, 'a')), file, target).ok());
}

// Stands outside the fixture because it gives no file away and so needs no root.
TEST(FileWriterNames, AUserIsNamedByTheSystemsNameOrElseByNumber) {
  EXPECT_EQ("root", UserName(0));
  EXPECT_EQ(std::to_string(kUnknownOwner), UserName(kUnknownOwner));
}

}  // namespace
}  // namespace records
