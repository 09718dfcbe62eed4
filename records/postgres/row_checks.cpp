#include "records/postgres/row_checks.h"

namespace records {
namespace {

std::string Column(std::string_view alias, std::string_view name) {
  return std::string(alias) + ".\"" + std::string(name) + "\"";
}

}  // namespace

std::string ServerColumnType(const FieldSpec& f) {
  switch (f.kind) {
    case FieldKind::kText:
      return "text";
    case FieldKind::kPacked:
      if (f.places == 0) return "bigint";
      return "numeric(" + std::to_string(2 * f.size - 1) + "," + std::to_string(f.places) + ")";
    case FieldKind::kLong:
      return "integer";
    case FieldKind::kByte:
      return "smallint";
  }
  return "";
}

std::string ReadsBackCondition(const RecordCodec& codec, std::string_view alias) {
  std::string condition, texts;
  for (std::size_t i = 0; i < codec.field_count(); ++i) {
    const FieldCodec& c = codec.field(i);
    const FieldSpec& f = *c.spec;
    const std::string column = Column(alias, f.name);
    std::string check;
    switch (f.kind) {
      case FieldKind::kText:
        // Bytes no more than the width say it fits without counting; past
        // the width only blanks may follow.
        check = "(octet_length(" + column + ") <= " + std::to_string(f.size) + " OR char_length(rtrim(" + column +
                ", ' ')) <= " + std::to_string(f.size) + ")";
        texts += (texts.empty() ? "" : ", ") + column;
        break;
      case FieldKind::kPacked:
        // A whole number within the digits; a decimal column holds no more
        // places or digits than its field, only NaN is left to refuse.
        if (f.places == 0)
          check = column + " BETWEEN -" + std::to_string(c.max_unscaled) + " AND " + std::to_string(c.max_unscaled);
        else check = column + " <> 'NaN'";
        break;
      case FieldKind::kLong:
        break;  // an integer column holds 32 bits
      case FieldKind::kByte:
        check = column + " BETWEEN 0 AND 255";
        break;
    }
    if (!check.empty()) condition += (condition.empty() ? "" : " AND ") + check;
  }
  // Every character of every text from the blank to U+00FF: ISO-8859-1
  // without control characters. One pattern for all of them at once.
  if (!texts.empty())
    condition +=
        (condition.empty() ? "" : " AND ") + std::string("concat(") + texts + ") !~ ('[^ -' || chr(255) || ']')";
  return condition.empty() ? "true" : condition;
}

}  // namespace records
