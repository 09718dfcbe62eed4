// One run at a time into a comparison file: a run that finds another holding
// the data directory waits for it, and is refused once the wait is over.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "consolidation/batch_test_fixture.h"

namespace ampgen {
namespace {

using RunLockTest = BatchTest;

// Another run, holding the data directory.
class OtherRun {
 public:
  explicit OtherRun(const std::filesystem::path& directory) : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(0, ::flock(fd_, LOCK_EX));
  }
  ~OtherRun() { Finish(); }
  void Finish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST_F(RunLockTest, ARunRefusedAfterTheWaitTouchesNothing) {
  testsupport::WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  List("amn01002.dat");
  OtherRun other(dir.path());
  records::KeyedRecordStore::SetBusyTimeout(100);
  RunCurrent();
  records::KeyedRecordStore::SetBusyTimeout(10000);
  EXPECT_EQ((std::vector<std::string>{"Generacion |No se pudo abrir " + File("AMP.dat") +
                                      ": está bloqueado por otro proceso (otra consolidación lo está usando)"}),
            Told());
  EXPECT_EQ(1, MarkOf(1));
  EXPECT_TRUE(procedure.counts.ended_early);
  EXPECT_FALSE(std::filesystem::exists(File("AMP.dat")));
}

TEST_F(RunLockTest, ARunWaitsForTheOtherToEnd) {
  testsupport::WriteRecords<records::AMN>(File("amn01002.dat"), {CurrentRecord("1", 1)});
  List("amn01002.dat");
  OtherRun other(dir.path());
  std::thread ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.Finish();
  });
  RunCurrent();
  ends.join();
  EXPECT_TRUE(Told().empty()) << Told().front();
  EXPECT_EQ(1u, Rows().size());
  EXPECT_EQ(0, MarkOf(1));
}

}  // namespace
}  // namespace ampgen
