// The comparison writer: the work record becomes one row of the comparison
// file, found by its period and key and updated, or added when it is new.
#include "entry/procedure.h"
#include "platform/host/payhost.h"
#include "records/zero_terminated.h"

namespace ampgen {
namespace {

// Stores a real into a packed column; a value that does not fit fails the
// write instead of landing wrapped or cut.
template <std::size_t B, int P>
void StoreValue(double value, records::Packed<B, P>& column, const char* name, records::Status& failure) {
  if (!records::RealToPacked<B, P>(value, column) && failure.ok())
    failure = records::Status::Error("el valor " + std::to_string(value) + " no cabe en la columna " + name);
}

}  // namespace

void Procedure::WriteComparisonRow() {
  auto& file = AMPFile();
  records::AMP& row = file.buffer();
  file.Clear();
  row.ANO = records::ZView(GLO_ANO);
  row.MES = records::ZView(GLO_MES);
  row.EMP_SS = wrk.EMP_SS;
  row.SUCURSAL = wrk.SUCURSAL;
  row.SERVICIO = wrk.SERVICIO;
  row.DOCTO_IDENT = wrk.DOCTO_IDENT;

  const records::Status found = file.Get(records::AMP_LLAVE);
  // A failed Get leaves the buffer as it was: the key columns above and
  // everything else cleared, which is what a new row starts from.
  FillComparisonValues();
  if (!batch_write_status.ok()) return;
  if (!found.ok()) {
    const records::Status added = file.Add();
    if (added.ok()) {
      ++file_counts.rows_added;
    } else {
      // When the lookup itself broke, its reason is the one that tells.
      batch_write_status = found.code() == records::Status::Code::kError ? found : added;
    }
  } else {
    const records::Status put = file.Put();
    if (put.ok())
      ++file_counts.rows_updated;
    else
      batch_write_status = put;
  }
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
