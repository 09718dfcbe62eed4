// The three kinds of record file the tool reads and writes, by the words the
// command line uses for them, with the key the module reads each one by.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comparison/comparison_rows.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/amv_record.h"
#include "records/zero_terminated.h"

namespace ampgen::cli {

struct RecordFormat {
  std::string_view word;  // "current", "previous", "comparison"
  const char* said;       // the word in a message, which the catalogs translate
  const records::RecordLayout& layout;
  std::size_t reading_key;  // the key whose order the module reads the file in
};

inline constexpr RecordFormat kRecordFormats[] = {
    {"current", EN_("current"), records::kAmnLayout, records::AMN_LLAVE.index},
    {"previous", EN_("previous"), records::kAmvLayout, records::AMV_LLAVE3.index},
    {"comparison", EN_("comparison"), records::kAmpLayout, records::AMP_LLAVE.index},
};

const RecordFormat* FormatByWord(std::string_view word);

// The format of an existing record file, told by the table it holds; the
// reason when it is not a record file the tool knows or cannot be read. The
// reasons of this part are in the language of the tool's messages.
struct DetectedFormat {
  const RecordFormat* format = nullptr;
  std::string reason;
};
DetectedFormat DetectFormat(const std::string& path, bool verbose = false);

// Opens `file` into `rows` once it is known to be a comparison file; the
// reason, without the file's name, when it is not one or cannot be opened.
std::optional<std::string> OpenComparisonFile(comparison::ComparisonRows& rows, const std::string& file,
                                              bool verbose = false);

// Why a name cannot be a record file's, or nothing: it ends in a blank, or is
// longer than the store's name variable holds.
std::optional<std::string> RecordFileNameRefusal(const std::string& path);

// Why a new record file cannot be made under that name, or nothing: every
// command that makes one refuses the same names, before it reads anything.
// A name that RecordFileNameRefusal refuses, a link (no file is written
// through one), and without `replace` one that is taken.
std::optional<std::string> NewRecordFileNameRefusal(const std::string& path, bool replace);

}  // namespace ampgen::cli
