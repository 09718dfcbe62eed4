/*
 * Puts the making of a record file into the tool's words: the work is done by the records code,
 * and its failures come back as translated text. Create makes the underlying file and keeps the
 * verbose choice; Add, AddAll and Finish then forward to that file and pass the result through a
 * Said overload, where an empty optional means success. The two free functions need no file
 * object, so a target can be checked before one is made.
 */
#include "tools/ampgen/new_record_file.h"

#include "records/data_place.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"
#include "tools/ampgen/verbose.h"

namespace ampgen::cli {
namespace {

constexpr const char* kExists = EN_("already exists (give --replace to write over it)");

// The tool's words for the step of making the file that failed.
std::string Said(const records::NewFileFailure& failure, bool verbose) {
  using Step = records::NewFileFailure::Step;
  switch (failure.step) {
    case Step::kExists:
      return _(kExists);
    case Step::kDirectoryNameTooLong:
      // With a longest_directory of 200 this reads "the directory's name has more than 200
      // characters".
      return platform::Filled(_("the directory's name has more than %1$s characters"),
                              {std::to_string(failure.longest_directory)});
    case Step::kNotCreated:
      return platform::Filled(_("cannot be created: %1$s"), {Reason(failure.status, verbose)});
    case Step::kNotWritten:
      return platform::Filled(_("cannot be written: %1$s"), {Reason(failure.status, verbose)});
    case Step::kNotPutInPlace:
      return platform::Filled(_("cannot be put in place: %1$s"), {Reason(failure.status, verbose)});
    case Step::kNotReplaced:
      return platform::Filled(_("cannot be replaced: %1$s"), {Translated(failure.status.reason())});
    // These steps get no lead-in: control leaves the switch and the status's reason is returned
    // alone, whatever verbose says.
    case Step::kRefused:
    case Step::kNotPlaced:
      break;
  }
  return Translated(failure.status.reason());
}

std::optional<std::string> Said(const std::optional<records::NewFileFailure>& failure, bool verbose) {
  if (!failure) return std::nullopt;
  return Said(*failure, verbose);
}

std::optional<std::string> Said(const records::Status& status, bool verbose) {
  if (status.ok()) return std::nullopt;
  return Reason(status, verbose);
}

}  // namespace

bool PathExists(const std::string& path) { return records::NameTaken(path); }

std::optional<std::string> RefusedRecordFileTarget(const std::string& target, bool replace) {
  // Neither failure it gives has a detail of the database's.
  return Said(records::RefusedNewFileTarget(target, replace), false);
}

std::unique_ptr<NewRecordFile> NewRecordFile::Create(const records::RecordLayout& layout, const std::string& target,
                                                     bool replace, bool verbose, std::string& error) {
  std::optional<records::NewFileFailure> failure;
  auto file = records::NewRecordFile::Create(layout, target, replace, failure);
  // A null file must come with failure filled in, since it is dereferenced unchecked; on success
  // error is left untouched.
  if (!file) {
    error = Said(*failure, verbose);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<NewRecordFile>(new NewRecordFile(std::move(file), verbose));
}

std::optional<std::string> NewRecordFile::Add() { return Said(file_->Add(), verbose_); }

std::optional<std::string> NewRecordFile::AddAll(const std::function<bool()>& step) {
  return Said(file_->AddAll(step), verbose_);
}

std::optional<std::string> NewRecordFile::Finish() { return Said(file_->Finish(), verbose_); }

}  // namespace ampgen::cli
