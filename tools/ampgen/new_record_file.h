// A record file written whole or not at all: the records go into a new file
// under a temporary name in the target's directory, inside one transaction,
// and the file takes the target's name only once all of them are in. Until
// then the target stays as it was; a file given up on is removed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/keyed_record_store.h"
#include "records/temporary_files.h"

namespace ampgen::cli {

class NewRecordFile {
 public:
  // Creates the temporary file. With `replace` false an existing target is
  // refused, here and again when the file is put in place.
  static std::unique_ptr<NewRecordFile> Create(const records::RecordLayout& layout, const std::string& target,
                                               bool replace, std::string& error);
  ~NewRecordFile();  // removes the temporary file unless Finish succeeded
  NewRecordFile(const NewRecordFile&) = delete;
  NewRecordFile& operator=(const NewRecordFile&) = delete;

  // The record buffer that Add writes out, cleared to blanks and zeros.
  std::span<std::byte> buffer() { return buffer_; }
  std::optional<std::string> Add();
  // Runs `step` until it returns false. Each step may Add one record, as
  // above, and the records go into the file the way the store takes a whole
  // file's (KeyedRecordStore::AddAll). The reason when the file refused the
  // record of the last Add after its step was over.
  std::optional<std::string> AddAll(const std::function<bool()>& step);
  // Commits, closes and gives the file the target's name.
  std::optional<std::string> Finish();

 private:
  NewRecordFile(const records::RecordLayout& layout, std::string target, std::string temporary, bool replace);

  std::string target_;
  std::string temporary_;
  bool replace_;
  bool finished_ = false;
  std::vector<std::byte> buffer_;
  records::FileIdentity made_;  // of the file made under the temporary name, in a directory
  records::FileNameVariable name_{};
  std::unique_ptr<records::KeyedRecordStore> store_;
};

// Whether something of that name exists (a dangling link counts).
bool PathExists(const std::string& path);

// Why a record file may not be made under the name: in a directory as
// RefusedTarget (file_in_place.h) says, on a server when it exists and is not
// to be replaced. Nothing when it may.
std::optional<std::string> RefusedRecordFileTarget(const std::string& target, bool replace);

}  // namespace ampgen::cli
