// The current-format reader: every record of the file in the order of its
// key, each one filling the current-value columns of its row.
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/zero_terminated.h"

namespace ampgen {

void Procedure::ReadCurrentFormat() {
  auto& file = AMNFile();
  const records::AMN& record = file.buffer();
  file.Clear(records::ClearMode::kLowest);
  if (records::Status set = file.Set(records::AMN_LLAVE); !set.ok()) {
    batch_read_status = set;
    return;
  }
  // Only Next follows until the end: the records are read and checked on a
  // thread of their own while each step writes the one before.
  file.store().ReadAhead();
  // Steps 3 to 7 for one record; false ends the file. The comparison file's
  // merge repeats them, and writes their rows in the order of its own key.
  const auto one_record = [&]() -> bool {
    const records::Status next = file.Next();
    if (!next.ok()) {
      if (next.code() != records::Status::Code::kEndOfFile) batch_read_status = next;
      return false;
    }
    ProgressStep();
    ++file_counts.records_read;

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

    WriteComparisonRow();
    ++file_counts.records_taken;
    return batch_write_status.ok();
  };
  MergeIntoComparisonFile(one_record, /*in_key_order=*/true);
}

}  // namespace ampgen
