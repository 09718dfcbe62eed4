// The comparison file: one row per period, company, branch, service and
// identity document, with the previous values and the current ones (names
// ending in _N) side by side. 106 bytes.
#pragma once

#include "records/layouts/record_layout.h"

namespace records {

struct AMP {
  Text<4> ANO;
  Text<2> MES;
  Text<2> EMP_SS;
  Text<12> SUCURSAL;
  Text<2> SERVICIO;
  Text<12> DOCTO_IDENT;
  Text<1> TIPO_ID;
  Text<30> APELL_NOMB;
  Packed<5, 0> SAL_BAS;
  Packed<5, 0> IBC;
  Packed<4, 3> TARIFA;
  Packed<5, 0> COTIZ_OBL;
  Long DIAS_COT;
  Packed<5, 0> IBC_N;
  Packed<4, 3> TARIFA_N;
  Packed<5, 0> COTIZ_OBL_N;
  Long DIAS_COT_N;
};
static_assert(sizeof(AMP) == 106);

// The field table below restates each field's offset and size as the
// record's documentation gives them. It is not made from the structure,
// but checked against it: AMPGEN_FIELD refuses to compile where a field is
// not at the offset or of the size the table says (record_layout.h), and
// the static_assert after it where the table leaves a field out.
inline constexpr FieldSpec kAmpFields[] = {
    AMPGEN_FIELD(AMP, ANO, 0, 4),          AMPGEN_FIELD(AMP, MES, 4, 2),
    AMPGEN_FIELD(AMP, EMP_SS, 6, 2),       AMPGEN_FIELD(AMP, SUCURSAL, 8, 12),
    AMPGEN_FIELD(AMP, SERVICIO, 20, 2),    AMPGEN_FIELD(AMP, DOCTO_IDENT, 22, 12),
    AMPGEN_FIELD(AMP, TIPO_ID, 34, 1),     AMPGEN_FIELD(AMP, APELL_NOMB, 35, 30),
    AMPGEN_FIELD(AMP, SAL_BAS, 65, 5),     AMPGEN_FIELD(AMP, IBC, 70, 5),
    AMPGEN_FIELD(AMP, TARIFA, 75, 4),      AMPGEN_FIELD(AMP, COTIZ_OBL, 79, 5),
    AMPGEN_FIELD(AMP, DIAS_COT, 84, 4),    AMPGEN_FIELD(AMP, IBC_N, 88, 5),
    AMPGEN_FIELD(AMP, TARIFA_N, 93, 4),    AMPGEN_FIELD(AMP, COTIZ_OBL_N, 97, 5),
    AMPGEN_FIELD(AMP, DIAS_COT_N, 102, 4),
};
static_assert(FieldsCoverRecord(kAmpFields, sizeof(AMP)));

inline constexpr std::string_view kAmpLlave[] = {"ANO", "MES", "EMP_SS", "SUCURSAL", "SERVICIO", "DOCTO_IDENT"};
inline constexpr KeySpec kAmpKeys[] = {{"LLAVE", kAmpLlave}};

inline constexpr RecordLayout kAmpLayout{
    .name = "AMP",
    .description = ES_("un archivo de comparación"),
    .record_size = sizeof(AMP),
    .fields = kAmpFields,
    .groups = {},
    .keys = kAmpKeys,
    .stored_order_key = 0,
    .stored_order_unique = true,  // the writer looks a row up before it adds one
    .created_when_absent = true,
};

inline constexpr Key<AMP> AMP_LLAVE{0};

}  // namespace records
