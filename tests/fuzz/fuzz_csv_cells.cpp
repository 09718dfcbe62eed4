// The CSV that `import` reads, and the conversion of its cells into fields.
// The first byte picks the layout (current, previous, comparison) and
// whether the CSV is read within the bounds that import reads it in; the rest
// is the CSV. Beyond not crashing: a refused cell leaves the record as it
// was and says why; a taken cell, written out as export writes it, is taken
// back into the very same bytes; a record read, written as CSV and read
// again gives the same cells. Within bounds, no record passes them, and a
// refusal's message stays short however long the cell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "records/field_cells.h"
#include "records/keyed_record_store.h"
#include "tools/ampgen/csv.h"
#include "tools/ampgen/csv_limits.h"
#include "tools/ampgen/record_formats.h"

namespace {

using namespace ampgen::cli;
using namespace records;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& layout = kRecordFormats[data[0] % 3].layout;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::byte> record(layout.record_size);
  records::FileNameVariable unused{};
  records::KeyedRecordStore(layout, unused, record).Clear(records::ClearMode::kPlain);

  const bool bounded = data[0] / 3 % 2 == 1;
  CsvReader reader(text);
  CsvLimits limits;
  if (bounded) reader.Limit(limits = HeaderLimits());
  CsvRecord read;
  for (int n = 0; n < 1000; ++n) {
    const auto result = reader.Next(read);
    if (result == CsvReader::Result::kError) Require(!reader.error().empty() && reader.error().size() < 400);
    if (result != CsvReader::Result::kRecord) break;
    Require(read.line >= 1);
    Require(read.fields.size() <= limits.cells);
    for (const auto& cell : read.fields) Require(cell.size() <= limits.cell_bytes);
    if (bounded && n == 0) reader.Limit(limits = ValueLimits());  // after the header, as import reads

    for (std::size_t i = 0; i < read.fields.size(); ++i) {
      const auto& field = layout.fields[i % layout.fields.size()];
      const std::vector<std::byte> before = record;
      if (const auto refusal = CellToField(field, read.fields[i], record)) {
        Require(!refusal->empty());
        Require(record == before);
      } else {
        const std::string cell = FieldToCell(field, record);
        std::vector<std::byte> again = record;
        Require(!CellToField(field, cell, again).has_value());
        Require(again == record);
      }
    }

    // After a first line, as export writes records after its header: a
    // byte order mark is skipped only at the very start.
    const std::string lines = CsvLine({"HEADER"}) + CsvLine(read.fields);
    CsvReader back(lines);
    CsvRecord reread;
    Require(back.Next(reread) == CsvReader::Result::kRecord);
    Require(back.Next(reread) == CsvReader::Result::kRecord);
    Require(reread.fields == read.fields);
  }
  return 0;
}
