// A fictitious but realistic data set: for every branch of the sample's
// companies one previous-format file and one current-format file for the same
// employees and periods, with the differences a user looks for between them.
// The same seed gives the same data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/layouts/amn_record.h"
#include "records/layouts/amv_record.h"

namespace ampgen::cli {

struct SampleBranch {
  std::string company;                             // 2 characters, as in EMP_SS
  std::string branch;                              // 3 characters, as the file name gives it
  bool has_previous = false, has_current = false;  // which of its two files it gets

  // Named so that characters 4 to 8 give company and branch, as the
  // previous-format reader wants, and matching the window's "am*.dat".
  std::string PreviousFileName() const { return "amv" + company + branch + ".dat"; }
  std::string CurrentFileName() const { return "amn" + company + branch + ".dat"; }
};

// What the data set holds, counted as the comparison file will show it
// after a previous-format run and a current-format run.
struct SampleSummary {
  int employees = 0;
  int periods = 0;
  std::string year;
  int rows_only_previous = 0;   // employees who left: in the previous format only
  int rows_only_current = 0;    // employees who joined: in the current format only
  int rows_changed = 0;         // in both, with another base income in the current format
  int records_passed_over = 0;  // previous-format records of other cases than 00
};

// Where the records go as they are made, branch after branch: each
// returns false to stop.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual bool BeginBranch(const SampleBranch& branch) = 0;
  virtual bool Previous(const records::AMV& record) = 0;
  virtual bool Current(const records::AMN& record) = 0;
  virtual bool EndBranch() = 0;
};

struct SampleEmployee;
class SampleRandom;

// The employees are made first and kept, a few numbers each; their records
// are made one at a time into the sink, so that no file is ever held whole.
class SampleData {
 public:
  SampleData(int employees, std::uint32_t seed);
  ~SampleData();
  SampleData(const SampleData&) = delete;
  SampleData& operator=(const SampleData&) = delete;

  // Only those that have employees, in the order Make goes through them.
  const std::vector<SampleBranch>& branches() const { return branches_; }
  // Makes every record, once; false when the sink stopped it.
  bool Make(SampleSink& sink);
  // Whole once Make has gone through every branch.
  const SampleSummary& summary() const { return summary_; }

 private:
  std::unique_ptr<SampleRandom> random_;
  std::vector<SampleEmployee> employees_;
  std::vector<SampleBranch> branches_;
  SampleSummary summary_;
};

}  // namespace ampgen::cli
