// The current-format reader: every record of the file in the order of its
// key, each one filling the current-value columns of its row.
#include <array>

#include "consolidation/value_set_columns.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/zero_terminated.h"

namespace ampgen {
namespace {

// What the copies into the work record and the comparison writer make of a
// current-format record, column by column: each column of the row holds the
// record's field unchanged (the same width, and the packed values back in
// the size and places they came in), the current-value set from the
// record's values, the previous-value set as the cleared row has it.
using ColumnFrom = records::KeyedRecordStore::ColumnFrom;
constexpr std::array<ColumnFrom, 13> kRowFromRecord = {{
    {"ANO", "ANO"},
    {"MES", "MES"},
    {"EMP_SS", "EMP_SS"},
    {"SUCURSAL", "SUCURSAL"},
    {"SERVICIO", "SERVICIO"},
    {"DOCTO_IDENT", "DOCTO_IDENT"},
    {"TIPO_ID", "TIPO_ID"},
    {"APELL_NOMB", "APELL_NOMB"},
    {"SAL_BAS", "SAL_BAS"},
    {"IBC_N", "IBC"},
    {"TARIFA_N", "TARIFA"},
    {"COTIZ_OBL_N", "COTIZ_OBL"},
    {"DIAS_COT_N", "DIAS_COT"},
}};

}  // namespace

void Procedure::ReadCurrentFormat() {
  auto& file = AMNFile();
  const records::AMN& record = file.buffer();

  // Step 5: the thirteen copies of one record.
  const auto copy_record = [&] {
    wrk.EMP_SS = record.EMP_SS;
    wrk.SUCURSAL = record.SUCURSAL;
    records::ZAssign(GLO_ANO, record.ANO.view());
    records::ZAssign(GLO_MES, record.MES.view());
    wrk.SERVICIO = record.SERVICIO;
    wrk.DOCTO_IDENT = record.DOCTO_IDENT;
    wrk.TIPO_ID = record.TIPO_ID;
    wrk.APELL_NOMB = record.APELL_NOMB;
    wrk.SAL_BAS = records::PackedToReal<5, 0>(record.SAL_BAS);
    wrk.TARIFA = records::PackedToReal<4, 3>(record.TARIFA);
    wrk.COTIZ_OBL = records::PackedToReal<5, 0>(record.COTIZ_OBL);
    wrk.DIAS_COT = record.DIAS_COT;
    wrk.IBC = records::PackedToReal<5, 0>(record.IBC);
  };

  // Where the store can, the whole file is merged from its table into the
  // comparison file's without its records passing through the buffers (on
  // a server, by the server itself). The outcome is that of the steps
  // below for every record: the rows, the counts, the progress step of
  // every record in its order, and the globals and the work record as the
  // last record in key order left them. A file the store cannot merge so
  // (one with a record that does not read back, say) is read record by
  // record below, with nothing written. The reader runs while LOC_TIPO_AMA
  // is not 1, so the row takes the current set.
  bool done = false;
  const records::Status merged = AMPFile().store().MergeFrom(
      file.store(), kRowFromRecord, kCurrentSetColumns, LOC_TOTAL, [this] { ProgressStep(); }, file_counts.rows_added,
      file_counts.rows_updated, done);
  if (!merged.ok()) {
    batch_write_status = merged;
    return;
  }
  if (done) {
    file_counts.records_read += LOC_TOTAL;
    file_counts.records_taken += LOC_TOTAL;
    copy_record();
    return;
  }

  LOC_CONTADOR = 0;  // the progress anew, for the records read one by one
  if (!StartReading(file.store(), records::AMN_LLAVE.index)) return;
  // Steps 3 to 7 for one record; false ends the file. The comparison file's
  // merge repeats them, and writes their rows in the order of its own key.
  const auto one_record = [&]() -> bool {
    if (!NextRecord(file.store())) return false;
    ProgressStep();
    ++file_counts.records_read;
    copy_record();
    WriteComparisonRow();
    ++file_counts.records_taken;
    return batch_write_status.ok();
  };
  MergeIntoComparisonFile(one_record, /*in_key_order=*/true);
}

}  // namespace ampgen
