// The work record: one employee row on its way from a reader to the
// comparison writer.
#pragma once

#include <cstdint>

#include "records/layouts/text_field.h"

namespace ampgen {

struct WorkRecord {
  records::Text<32> EMP_SS;
  records::Text<32> SUCURSAL;
  records::Text<32> SERVICIO;
  records::Text<32> DOCTO_IDENT;
  records::Text<32> TIPO_ID;
  records::Text<32> APELL_NOMB;
  double SAL_BAS;
  double IBC;
  double TARIFA;
  double COTIZ_OBL;
  std::int32_t DIAS_COT;

  // The strings all blanks, the numbers 0.
  void Clear() {
    for (auto* text : {&EMP_SS, &SUCURSAL, &SERVICIO, &DOCTO_IDENT, &TIPO_ID, &APELL_NOMB}) text->Clear();
    SAL_BAS = IBC = TARIFA = COTIZ_OBL = 0;
    DIAS_COT = 0;
  }
};

}  // namespace ampgen
