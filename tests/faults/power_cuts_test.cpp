// The power-cut model itself, on a run of calls made here through the
// recorder: what each way of cutting keeps, and the name changes that no
// directory sync orders.
#include "tests/faults/power_cuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using platform::files::Creation;

// The contents each name has in the state; "" for a name it lacks.
std::string At(const DiskState& state, const std::string& name) {
  const auto it = state.names.find(name);
  return it == state.names.end() ? "" : state.contents[static_cast<std::size_t>(it->second)];
}

TEST(PowerCutModel, KeepsWhatWasSyncedAndCutsTheRestInEveryWay) {
  testsupport::TempDir root;
  const fs::path dir = root.path() / "d";
  fs::create_directories(dir);
  std::ofstream(dir / "a") << "old";
  const PowerCuts cuts(dir);
  const std::string log = (root.path() / "log").string(), a = (dir / "a").string(), t = (dir / "t").string();
  const std::string whole(1000, 'x'), more(600, 'y');
  {
    PowerRecorder files(log, dir.string());
    int fd = -1;
    ASSERT_EQ(0, files.Open(t, {.write = true, .creation = Creation::kExclusive}, fd));
    ASSERT_EQ(0, files.Write(fd, whole.data(), whole.size()));
    ASSERT_EQ(0, files.Sync(fd));  // sync point 0 just before
    ASSERT_EQ(0, files.Rename(t, a));
    ASSERT_EQ(0, files.SyncDirectory(dir.string()));  // sync point 1 just before
    ASSERT_EQ(0, files.Write(fd, more.data(), more.size()));
    files.Close(fd);
  }
  const PowerCutStates states = cuts.StatesAfter(log);
  EXPECT_EQ(2, states.sync_points);
  const auto any = [&](auto&& holds) { return std::any_of(states.states.begin(), states.states.end(), holds); };
  // Before the file's sync: its write lost, or torn after 512 bytes; its
  // name there or not.
  EXPECT_TRUE(
      any([&](const DiskState& s) { return s.sync_point == 0 && At(s, "a") == "old" && !s.names.contains("t"); }));
  EXPECT_TRUE(
      any([&](const DiskState& s) { return s.sync_point == 0 && s.names.contains("t") && At(s, "t").empty(); }));
  EXPECT_TRUE(any([&](const DiskState& s) { return s.sync_point == 0 && At(s, "t") == std::string(512, 'x'); }));
  // Before the directory's sync the rename may have reached the disk or not.
  EXPECT_TRUE(any([&](const DiskState& s) { return s.sync_point == 1 && At(s, "a") == "old" && At(s, "t") == whole; }));
  EXPECT_TRUE(
      any([&](const DiskState& s) { return s.sync_point == 1 && At(s, "a") == whole && !s.names.contains("t"); }));
  // After the run the name is on the disk; the unsynced write lost, kept
  // or torn, but never the old contents.
  EXPECT_FALSE(any([](const DiskState& s) { return s.after_run && (At(s, "a") == "old" || s.names.contains("t")); }));
  EXPECT_TRUE(any([&](const DiskState& s) { return s.after_run && At(s, "a") == whole; }));
  EXPECT_TRUE(any([&](const DiskState& s) { return s.after_run && At(s, "a") == whole + std::string(512, 'y'); }));
}

TEST(PowerCutModel, NameChangesThatNoSyncOrdersPersistInAnySubset) {
  testsupport::TempDir root;
  const fs::path dir = root.path() / "d";
  fs::create_directories(dir);
  std::ofstream(dir / "old") << "rows";
  std::ofstream(dir / "new") << "none";
  const PowerCuts cuts(dir);
  const std::string log = (root.path() / "log").string();
  {
    // The emptying's three steps, and one sync after them.
    PowerRecorder files(log, dir.string());
    const auto in = [&](const char* name) { return (dir / name).string(); };
    ASSERT_EQ(0, files.Link(in("old"), in("kept")));
    ASSERT_EQ(0, files.Rename(in("kept"), in("copy")));
    ASSERT_EQ(0, files.Rename(in("new"), in("old")));
    ASSERT_EQ(0, files.SyncDirectory(dir.string()));
  }
  const PowerCutStates states = cuts.StatesAfter(log);
  // Only the last reached the disk: the rows under no name but a temporary's
  // or none at all, as the suite finds in a program that syncs only so.
  EXPECT_TRUE(std::any_of(states.states.begin(), states.states.end(), [](const DiskState& s) {
    return !s.after_run && At(s, "old") == "none" && !s.names.contains("copy") && !s.names.contains("kept");
  }));
  // Every subset of the three before the sync, in each way (all lost, all
  // but the last kept), and the two after it.
  EXPECT_EQ(2 * 8 + 2, states.tried);
}

}  // namespace
}  // namespace faults
