// A file that a library writes by name, made under a temporary name beside
// its target and given the target's name only once it is whole, so that a
// failed run leaves the target as it was.
#pragma once

#include <optional>
#include <string>

namespace records {

// Gives a written and closed temporary file the usual permissions, makes it
// durable, and gives it the target's name: over an existing target with
// `replace`, else only when the target does not exist. The reason when that
// fails; the temporary file is then left for its owner to remove.
std::optional<std::string> PutInPlace(const std::string& temporary, const std::string& target, bool replace);

class FileInPlace {
 public:
  // With `replace` false an existing target is refused, here and again when
  // the file is put in place.
  FileInPlace(std::string target, bool replace) : target_(std::move(target)), replace_(replace) {}
  ~FileInPlace();  // removes the temporary file unless Finish succeeded
  FileInPlace(const FileInPlace&) = delete;
  FileInPlace& operator=(const FileInPlace&) = delete;

  // Makes the empty temporary file; the reason when it cannot be made.
  std::optional<std::string> Create();
  const std::string& temporary() const { return temporary_; }
  // Gives the written temporary file the usual permissions and the target's name.
  std::optional<std::string> Finish();

 private:
  std::string target_;
  bool replace_;
  std::string temporary_;
  bool finished_ = false;
};

}  // namespace records
