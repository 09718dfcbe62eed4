// A fictitious but realistic data set: for every branch of the sample's
// companies one previous-format file and one current-format file for the same
// employees and periods, with the differences a user looks for between them.
// The same seed gives the same data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/amn_record.h"
#include "records/amv_record.h"

namespace ampgen::cli {

struct SampleBranch {
  std::string company;  // 2 characters, as in EMP_SS
  std::string branch;   // 3 characters, as the file name gives it
  std::vector<records::AMV> previous;
  std::vector<records::AMN> current;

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
  int rows_only_previous = 0;    // employees who left: in the previous format only
  int rows_only_current = 0;     // employees who joined: in the current format only
  int rows_changed = 0;          // in both, with another base income in the current format
  int records_passed_over = 0;   // previous-format records of other cases than 00
};

struct SampleData {
  std::vector<SampleBranch> branches;  // only those that have employees
  SampleSummary summary;
};

SampleData MakeSampleData(int employees, std::uint32_t seed);

}  // namespace ampgen::cli
