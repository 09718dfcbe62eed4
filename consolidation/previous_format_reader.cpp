// The previous-format reader: the records of case "00" or "0", in the order
// of service and surname, each one filling the previous-value columns of its
// row. The company and branch come from the file's name.
#include "consolidation/previous_format_fields.h"
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/zero_terminated.h"

namespace ampgen {

void Procedure::ReadPreviousFormat() {
  auto& file = AMVFile();
  const records::AMV& record = file.buffer();
  if (!StartReading(file.store(), records::AMV_LLAVE3.index)) return;
  // Steps 3 to 8 for one record; false ends the file. The comparison file's
  // merge repeats them; the rows come in the order of service and surname,
  // not of the comparison file's key.
  const auto one_record = [&]() -> bool {
    if (!NextRecord(file.store())) return false;
    ProgressStep();  // every record read counts, taken or not
    ++file_counts.records_read;
    if (!(record.CASO == "00" || record.CASO == "0")) return true;

    records::ZAssign(GLO_ANO, record.ANO_P.view());
    records::ZAssign(GLO_MES, MonthTwoDigits(record.MES_P.view()));
    wrk.SERVICIO = record.SERVICIO;
    wrk.DOCTO_IDENT = record.DOCTO_IDENT;
    wrk.TIPO_ID = "C";
    wrk.APELL_NOMB = ComposedName(record.APELLIDO.view(), record.NOMBRE.view());
    wrk.SAL_BAS = 0;
    wrk.IBC = records::PackedToReal<5, 0>(record.IBC);
    wrk.TARIFA = 0;
    wrk.COTIZ_OBL = records::PackedToReal<5, 0>(record.VALOR);
    wrk.DIAS_COT = 0;

    WriteComparisonRow();
    ++file_counts.records_taken;
    return batch_write_status.ok();
  };
  MergeIntoComparisonFile(one_record, /*in_key_order=*/false);
}

}  // namespace ampgen
