// Whether a workbook that libxlsxwriter wrote came out whole. libxlsxwriter
// writes each part of a workbook into a working file before it packs the
// part, and does not notice when that writing fails (on a full disk): the
// part then goes in cut short, and the workbook opens as damaged. So each
// XML part is unpacked again, a piece at a time, and must end with the
// closing tag of the element it opens with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ampgen::comparison {

// What is wrong with the workbook that the descriptor has open, as "its part
// xl/worksheets/sheet2.xml was cut short"; nothing when it is whole.
std::optional<std::string> WorkbookDamage(int fd);

// The same check, made while libxlsxwriter packs the workbook: a thread
// follows the file as it grows and unpacks each part as its packed bytes
// come, on another processor than the packing, so that the check adds
// little time of its own. A part it could not follow is unpacked again at
// the end.
class WorkbookFollower {
 public:
  // Follows the file that the descriptor has open, from its start.
  explicit WorkbookFollower(int fd);
  ~WorkbookFollower();
  WorkbookFollower(const WorkbookFollower&) = delete;
  WorkbookFollower& operator=(const WorkbookFollower&) = delete;

  // Once the writer is done with the file, whether it succeeded or not:
  // what WorkbookDamage says of it.
  std::optional<std::string> Damage();

  struct Followed;  // a part unpacked while it was written

 private:
  static constexpr std::chrono::milliseconds kPatience{2};  // between looks at a file that has not grown
  void Written();
  void Follow();
  std::size_t ReadWhenThere(unsigned char* buffer, std::size_t n, off_t at);
  bool ReadAllWhenThere(std::vector<unsigned char>& buffer, std::size_t n, off_t at);

  const int fd_;
  std::map<std::uint32_t, Followed> followed_;  // by where its local header is; the thread's until it ends
  std::mutex mutex_;
  std::condition_variable changed_;
  bool written_ = false;  // the writer is done: the file grows no more
  std::thread thread_;    // last: it starts once everything above is made
};

}  // namespace ampgen::comparison
