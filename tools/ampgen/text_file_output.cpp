/*
 * Gathers text in memory and hands it in large pieces to a file that is put in place at the end. A
 * writer is created, written to as often as needed and then finished, which is when an earlier
 * write error comes out. WriteTextFile goes through these steps for a text already at hand.
 */
#include "tools/ampgen/text_file_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/file_system.h"
#include "tools/ampgen/language.h"
#include "tools/ampgen/translated_text.h"

namespace ampgen::cli {
namespace {

constexpr std::size_t kPieceSize = 1 << 16;

}  // namespace

std::unique_ptr<TextFileWriter> TextFileWriter::Create(const std::string& target, bool replace, std::string& error) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<TextFileWriter> writer(new TextFileWriter(target, replace));
  if (auto refused = writer->file_.Create()) {
    error = Translated(*refused);
    return nullptr;
  }
  return writer;
}

TextFileWriter::TextFileWriter(const std::string& target, bool replace) : file_(target, replace) {
  pending_.reserve(kPieceSize);
}

void TextFileWriter::Write(std::string_view text) {
  pending_.append(text);
  // The text is appended before the size is tested, so a piece may be larger than kPieceSize.
  if (pending_.size() >= kPieceSize) Flush();
}

void TextFileWriter::Flush() {
  if (!failure_ && !pending_.empty()) {
    if (const int error = platform::files::Files().Write(file_.descriptor(), pending_.data(), pending_.size()))
      failure_ = platform::Filled(_("cannot be written: %1$s"), {std::strerror(error)});
  }
  // Cleared after a failure too, so that further writes do not pile up in memory.
  pending_.clear();
}

std::optional<std::string> TextFileWriter::Finish() {
  Flush();
  // Returning here keeps an incomplete file from taking the target's name.
  if (failure_) return failure_;
  if (auto failure = file_.Finish()) return Translated(*failure);
  return std::nullopt;
}

std::optional<std::string> WriteTextFile(const std::string& target, std::string_view text, bool replace) {
  std::string error;
  auto writer = TextFileWriter::Create(target, replace, error);
  if (!writer) return error;
  writer->Write(text);
  return writer->Finish();
}

}  // namespace ampgen::cli
