// The copy an emptying keeps, AMP.dat.anterior, and its way back, on both
// kinds of data place: through real runs of the procedure.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "consolidation/batch_test_fixture.h"
#include "consolidation/comparison_copy.h"
#include "consolidation/run_lock.h"
#include "records/data_place.h"
#include "records/record_file.h"
#include "records/store_errors.h"
#include "tests/support/test_server.h"

namespace ampgen {
namespace {

using testsupport::WriteRecords;

// Another run, merging into the comparison file while this lives: a process
// that holds the directory's run lock, or a store's transaction, which holds
// the file's writer lock on the server.
class AnotherRun {
 public:
  AnotherRun(const std::string& comparison, const testsupport::ServerPlace* server) {
    if (server != nullptr) {
      name_.Assign(comparison);
      writer_ = std::make_unique<records::RecordFile<records::AMP>>(name_);
      EXPECT_TRUE(writer_->Open().ok());
      EXPECT_TRUE(writer_->Begin().ok());
      return;
    }
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);  // so that the parent's close ends the wait
      RunLock lock;
      const char held = lock.Acquire(comparison, 1000).ok() ? '1' : '0';
      char over = 0;
      if (::write(ready[1], &held, 1) == 1 && ::read(done[0], &over, 1) >= 0) ::_exit(0);
      ::_exit(1);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char held = 0;
    EXPECT_EQ(1, ::read(ready[0], &held, 1));
    ::close(ready[0]);
    EXPECT_EQ('1', held);
  }
  ~AnotherRun() {
    if (pid_ > 0) {
      ::close(done_);  // the other run ends
      ::waitpid(pid_, nullptr, 0);
    }
    if (writer_) writer_->Rollback().Ignore();  // nothing was written
  }
  AnotherRun(const AnotherRun&) = delete;
  AnotherRun& operator=(const AnotherRun&) = delete;

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  records::FileNameVariable name_{};
  std::unique_ptr<records::RecordFile<records::AMP>> writer_;
};

class ComparisonCopyTest : public BatchOnBothPlacesTest {
 protected:
  // The documents of a comparison file's rows, in key order; "absent" when there is none.
  std::vector<std::string> Documents(const std::string& name) {
    if (!records::NameTaken(File(name))) return {"absent"};
    std::vector<std::string> out;
    for (const auto& r : testsupport::ReadRecords<records::AMP>(File(name), records::AMP_LLAVE))
      out.emplace_back(r.DOCTO_IDENT.trimmed());
    return out;
  }
  // A run over one new file of one record, answering the question as given.
  void RunWith(const std::string& document, int answer) {
    const std::string name = "amn-" + document + ".dat";
    WriteRecords<records::AMN>(File(name), {CurrentRecord(document, 1)});
    procedure.queue.Free();
    List(name);
    tk.AnswerMessages({answer});
    RunCurrent();
  }
  std::vector<std::string> Both() {
    std::vector<std::string> both = Documents("AMP.dat");
    both.push_back("|");
    for (auto& d : Documents("AMP.dat.anterior")) both.push_back(d);
    return both;
  }
};

INSTANTIATE_TEST_SUITE_P(Places, ComparisonCopyTest, ::testing::Bool(), PlaceKind);

TEST_P(ComparisonCopyTest, EmptyingKeepsOneCopyWhichRestoreSwapsBackAndForth) {
  RunWith("A", toolkit::kButtonAffirmative);  // no question: the file is new
  RunWith("B", toolkit::kButtonNegative);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "|", "absent"}), Both());
  RunWith("C", toolkit::kButtonAffirmative);
  EXPECT_EQ((std::vector<std::string>{"C", "|", "A", "B"}), Both());
  EXPECT_TRUE(procedure.counts.emptied);
  EXPECT_EQ(2, procedure.counts.rows_emptied);
  RunWith("D", toolkit::kButtonAffirmative);  // the copy is replaced, not added to
  EXPECT_EQ((std::vector<std::string>{"D", "|", "C"}), Both());
  // The list's mask never shows the copy.
  for (const auto& entry : records::ListPlace(File("am*.dat"), 0)) EXPECT_NE("AMP.dat.anterior", entry.name);

  Restored restored;
  ASSERT_TRUE(RestoreComparisonCopy(File("AMP.dat"), restored).ok());
  EXPECT_EQ((std::vector<std::string>{"C", "|", "D"}), Both());
  EXPECT_EQ(1, restored.rows);
  EXPECT_TRUE(restored.replaced);
  ASSERT_TRUE(RestoreComparisonCopy(File("AMP.dat"), restored).ok());
  EXPECT_EQ((std::vector<std::string>{"D", "|", "C"}), Both());
  // The restored file takes runs as any other.
  RunWith("E", toolkit::kButtonNegative);
  EXPECT_EQ((std::vector<std::string>{"D", "E", "|", "C"}), Both());
}

TEST_P(ComparisonCopyTest, RestoreRefusesWithoutACopyAndWhileARunHoldsTheFile) {
  RunWith("A", toolkit::kButtonAffirmative);
  Restored restored;
  EXPECT_EQ(std::string(records::errors::kAbsent), RestoreComparisonCopy(File("AMP.dat"), restored).reason());
  RunWith("B", toolkit::kButtonAffirmative);
  {
    // Another run, merging into the comparison file at this moment.
    AnotherRun other(File("AMP.dat"), server_.get());
    const records::Status refused = RestoreComparisonCopy(File("AMP.dat"), restored);
    EXPECT_NE(std::string::npos, refused.reason().find("está bloqueado por otro proceso")) << refused.reason();
  }
  EXPECT_EQ((std::vector<std::string>{"B", "|", "A"}), Both());
  EXPECT_TRUE(RestoreComparisonCopy(File("AMP.dat"), restored).ok());
  EXPECT_EQ((std::vector<std::string>{"A", "|", "B"}), Both());
}

TEST_F(BatchTest, RestoreWithoutAComparisonFilePutsTheCopyInItsPlace) {
  WriteRecords<records::AMP>(File("AMP.dat.anterior"), {testsupport::ClearedWithKey<records::AMP>("200403", "A")});
  Restored restored;
  ASSERT_TRUE(RestoreComparisonCopy(File("AMP.dat"), restored).ok());
  EXPECT_FALSE(restored.replaced);
  EXPECT_EQ(1u, Rows().size());
  EXPECT_FALSE(records::NameTaken(File("AMP.dat.anterior")));
}

}  // namespace
}  // namespace ampgen
