// The comparison writer: the work record becomes one row of the comparison
// file, found by its period and key and updated, or added when it is new.
#include <span>
#include <string_view>

#include "consolidation/value_set_columns.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "platform/text/phrase.h"
#include "records/zero_terminated.h"

namespace ampgen {
namespace {

// Stores a real into a packed column; a value that does not fit fails the
// write instead of landing wrapped or cut.
template <std::size_t B, int P>
void StoreValue(double value, records::Packed<B, P>& column, const char* name, records::Status& failure) {
  if (!records::RealToPacked<B, P>(value, column) && failure.ok())
    failure = records::Status::Error(
        platform::Filled(ES_("el valor %1$s no cabe en la columna %2$s"), {std::to_string(value), name}));
}

// The columns of the comparison file that a file of the format in hand fills.
std::span<const std::string_view> ReplacedColumns(std::uint8_t previous_format) {
  return previous_format == 1 ? std::span<const std::string_view>(kPreviousSetColumns)
                              : std::span<const std::string_view>(kCurrentSetColumns);
}

}  // namespace

void Procedure::WriteComparisonRow() {
  auto& file = AMPFile();
  records::AMP& row = file.buffer();
  // 1 to 3: the cleared buffer with the period and the key.
  file.Clear();
  row.ANO = records::ZView(GLO_ANO);
  row.MES = records::ZView(GLO_MES);
  row.EMP_SS = wrk.EMP_SS;
  row.SUCURSAL = wrk.SUCURSAL;
  row.SERVICIO = wrk.SERVICIO;
  row.DOCTO_IDENT = wrk.DOCTO_IDENT;

  // 4 to 6: Get by AMP:LLAVE, then FillComparisonValues and Put over the row
  // found, or FillComparisonValues and Add of the buffer as it stands. Both
  // paths write the same columns: FillComparisonValues fills exactly the
  // columns of `replaced` below, the Put keeps the key and the other value
  // set as stored, and the Add has them as steps 1 to 3 left them. So the
  // store's Upsert is this Get, then Put or Add, in one operation: it adds
  // the buffer when the key is new and otherwise replaces those columns of
  // the stored row. Within a reader's merge the row goes to the merge's
  // sink instead, as one row of the statement that writes the whole file.
  FillComparisonValues();
  if (!batch_write_status.ok()) return;
  const records::Status written =
      comparison_sink_ != nullptr
          ? comparison_sink_->Take(file_counts.rows_added, file_counts.rows_updated)
          : file.store().Upsert(ReplacedColumns(LOC_TIPO_AMA), file_counts.rows_added, file_counts.rows_updated);
  if (!written.ok()) batch_write_status = written;
}

bool Procedure::MergeIntoComparisonFile(const std::function<bool()>& one_record, bool in_key_order) {
  // Each record of the file makes one row at most, which WriteComparisonRow
  // hands to the merge's sink.
  const records::Status merged = AMPFile().store().Merge(
      ReplacedColumns(LOC_TIPO_AMA),
      [&](records::MergeSink& sink) {
        comparison_sink_ = &sink;
        return one_record();
      },
      in_key_order, LOC_TOTAL);
  comparison_sink_ = nullptr;
  if (!merged.ok() && batch_write_status.ok()) batch_write_status = merged;
  return merged.ok();
}

void Procedure::FillComparisonValues() {
  records::AMP& row = amp();
  row.TIPO_ID = wrk.TIPO_ID;
  row.APELL_NOMB = wrk.APELL_NOMB;
  StoreValue<5, 0>(wrk.SAL_BAS, row.SAL_BAS, "SAL_BAS", batch_write_status);
  if (LOC_TIPO_AMA == 1) {
    StoreValue<5, 0>(wrk.IBC, row.IBC, "IBC", batch_write_status);
    StoreValue<4, 3>(wrk.TARIFA, row.TARIFA, "TARIFA", batch_write_status);
    StoreValue<5, 0>(wrk.COTIZ_OBL, row.COTIZ_OBL, "COTIZ_OBL", batch_write_status);
    row.DIAS_COT = wrk.DIAS_COT;
  } else {
    StoreValue<5, 0>(wrk.IBC, row.IBC_N, "IBC_N", batch_write_status);
    StoreValue<4, 3>(wrk.TARIFA, row.TARIFA_N, "TARIFA_N", batch_write_status);
    StoreValue<5, 0>(wrk.COTIZ_OBL, row.COTIZ_OBL_N, "COTIZ_OBL_N", batch_write_status);
    row.DIAS_COT_N = wrk.DIAS_COT;
  }
}

}  // namespace ampgen
