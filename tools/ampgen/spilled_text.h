// Text put aside while a file is read, to be given back in order once the
// reading is over: a report that must print its totals before its rows reads
// the rows once and lists them afterwards, without holding them all.
//
// The text stays in memory up to a bound; beyond it, it goes to a temporary
// file in the user's temporary directory ($TMPDIR, else /tmp) that has no
// name: no other program can reach it, and nothing is left behind, however
// the program ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ampgen::cli {

class SpilledText {
 public:
  // `in_memory`: how much text is kept in memory before it goes to the file.
  explicit SpilledText(std::size_t in_memory = std::size_t{1} << 18);
  ~SpilledText();
  SpilledText(const SpilledText&) = delete;
  SpilledText& operator=(const SpilledText&) = delete;

  // Appends. After a failure the text is dropped: failure() says why.
  void Append(std::string_view text);
  bool empty() const { return spilled_ == 0 && memory_.empty(); }

  // The text from its start, a piece at a time: empty after the last piece,
  // and after a failure. Nothing may be appended once reading has begun.
  std::string_view Next();

  // Why the text could not be kept or given back whole, in words that name
  // the temporary directory; nothing while all is well.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void Spill();
  void Fail(int error);

  std::size_t in_memory_;
  std::string memory_;  // the text after what went to the file
  std::string directory_;
  int fd_ = -1;
  std::size_t spilled_ = 0;  // bytes in the file
  std::size_t read_ = 0;     // of them, given back
  bool memory_given_ = false;
  std::string piece_;  // what Next last read from the file
  std::optional<std::string> failure_;
};

}  // namespace ampgen::cli
