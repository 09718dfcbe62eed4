// A record file written whole or not at all (records/new_record_file.h), with
// its failures in the tool's words.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "records/new_record_file.h"

namespace ampgen::cli {

class NewRecordFile {
 public:
  // Creates the temporary file. With `replace` false an existing target is
  // refused, here and again when the file is put in place.
  // `verbose` words its failures as --verbose asks.
  static std::unique_ptr<NewRecordFile> Create(const records::RecordLayout& layout, const std::string& target,
                                               bool replace, bool verbose, std::string& error);

  // The record buffer that Add writes out, cleared to blanks and zeros.
  std::span<std::byte> buffer() { return file_->buffer(); }
  std::optional<std::string> Add();
  // Runs `step` until it returns false. Each step may Add one record, as
  // above, and the records go into the file the way the store takes a whole
  // file's (KeyedRecordStore::AddAll). The reason when the file refused the
  // record of the last Add after its step was over.
  std::optional<std::string> AddAll(const std::function<bool()>& step);
  // Commits, closes and gives the file the target's name.
  std::optional<std::string> Finish();

 private:
  NewRecordFile(std::unique_ptr<records::NewRecordFile> file, bool verbose)
      : file_(std::move(file)), verbose_(verbose) {}

  std::unique_ptr<records::NewRecordFile> file_;  // removed on destruction unless Finish succeeded
  bool verbose_;
};

// Whether something of that name exists (a dangling link counts).
bool PathExists(const std::string& path);

// Why a record file may not be made under the name: in a directory as
// RefusedTarget (file_in_place.h) says, on a server when it exists and is not
// to be replaced. Nothing when it may.
std::optional<std::string> RefusedRecordFileTarget(const std::string& target, bool replace);

}  // namespace ampgen::cli
