// A record file written whole or not at all: the records go into a new file
// under a temporary name in the target's place, inside one transaction, and
// the file takes the target's name only once all of them are in. Until then
// the target stays as it was; a file given up on is removed. In a directory
// the new file takes the looks of a file it replaces, and its name lasts
// through a power cut before Finish says it is made; on a server the rename
// is one transaction.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/keyed_record_store.h"
#include "records/status.h"
#include "records/temporary_files.h"

namespace records {

// Why a new record file was not made or not put in place, for the caller to
// word: which step failed, and the store's reason.
struct NewFileFailure {
  enum class Step {
    kRefused,               // the target may not be written (`status` says why)
    kExists,                // the target exists and was not to be replaced
    kDirectoryNameTooLong,  // the temporary name would not fit a file name variable
    kNotCreated,            // the temporary file could not be made
    kNotWritten,            // the records could not be committed
    kNotPutInPlace,         // the server refused the rename
    kNotReplaced,           // the new file cannot take the old one's looks (`status` says why)
    kNotPlaced,             // the rename in a directory, or the sync after, failed (`status` says why)
  };
  Step step;
  Status status;
  // For kDirectoryNameTooLong: the most characters the directory's name may have.
  std::size_t longest_directory = 0;
};

// Why a record file may not be made under the name: in a directory as
// RefusedTarget (file_in_place.h) says, on a server when it exists and is not
// to be replaced. Nothing when it may.
std::optional<NewFileFailure> RefusedNewFileTarget(const std::string& target, bool replace);

class NewRecordFile {
 public:
  // Creates the temporary file. With `replace` false an existing target is
  // refused, here and again when the file is put in place.
  static std::unique_ptr<NewRecordFile> Create(const RecordLayout& layout, const std::string& target, bool replace,
                                               std::optional<NewFileFailure>& failure);
  ~NewRecordFile();  // removes the temporary file unless Finish succeeded
  NewRecordFile(const NewRecordFile&) = delete;
  NewRecordFile& operator=(const NewRecordFile&) = delete;

  // The record buffer that Add writes out, cleared to blanks and zeros.
  std::span<std::byte> buffer() { return buffer_; }
  Status Add() { return store_->Add(); }
  // Runs `step` until it returns false; each step may Add one record, and
  // the records go in as the store takes a whole file's (KeyedRecordStore::AddAll).
  Status AddAll(const std::function<bool()>& step) { return store_->AddAll(step); }
  // Commits, closes and gives the file the target's name.
  std::optional<NewFileFailure> Finish();

 private:
  NewRecordFile(const RecordLayout& layout, std::string target, std::string temporary, bool replace);
  std::optional<NewFileFailure> PutOnServer();
  std::optional<NewFileFailure> PutInDirectory();

  std::string target_;
  std::string temporary_;
  bool replace_;
  bool finished_ = false;
  std::vector<std::byte> buffer_;
  FileIdentity made_;  // of the file made under the temporary name, in a directory
  FileNameVariable name_{};
  std::unique_ptr<KeyedRecordStore> store_;
};

}  // namespace records
