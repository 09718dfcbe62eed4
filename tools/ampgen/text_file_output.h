// A text file written whole: the text goes into a temporary file beside the
// target (file_in_place.h), which takes the target's name only once all of
// it is on disk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/file_in_place.h"

namespace ampgen::cli {

// A text file written piece by piece, put in place whole or not at all.
class TextFileWriter {
 public:
  // Creates the temporary file, or gives the reason it cannot be. With
  // `replace` false an existing target is refused, here and again at Finish.
  static std::unique_ptr<TextFileWriter> Create(const std::string& target, bool replace, std::string& error);
  // The temporary file is removed unless Finish succeeded.
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // Appends; the text reaches the disk in large pieces. The first failure is
  // kept and given by Finish.
  void Write(std::string_view text);
  // Writes out what is left, makes it durable and gives the file the target's name.
  std::optional<std::string> Finish();

 private:
  TextFileWriter(const std::string& target, bool replace);
  void Flush();

  records::FileInPlace file_;
  std::string pending_;
  std::optional<std::string> failure_;
};

// The reason when the file could not be written; the target is then as it
// was. With `replace` false an existing target is refused.
std::optional<std::string> WriteTextFile(const std::string& target, std::string_view text, bool replace);

}  // namespace ampgen::cli
