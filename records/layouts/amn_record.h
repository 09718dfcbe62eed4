// A self-assessment file in the current format. 304 bytes. The module reads
// the first fields and carries the rest unread.
#pragma once

#include "records/layouts/record_layout.h"

namespace records {

// Lays out one record as a packed run of bytes and describes those same bytes to the store. The
// struct gives typed access to a buffer, the field table gives each member's offset and width, and
// the key lists name fields from that table. The layout object ties them together, and the Key
// constants pick an ordering by its index. A changed member must therefore be changed in the
// struct, the table and any key that names it.
struct AMN {
  Text<4> ANO;
  Text<2> MES;
  Text<2> EMP_SS;
  Text<12> SUCURSAL;
  Text<2> SERVICIO;
  Text<12> DOCTO_IDENT;
  Text<1> TIPO_ID;
  Text<30> APELL_NOMB;
  Text<12> NOVEDAD;
  // The texts before it take 77 bytes, so this number starts at an odd offset. Long must have no
  // alignment of its own, or padding would shift every later field.
  Long DIAS_IRP;
  Long DIAS_COT;
  // Five packed bytes hold nine digits and a sign, so the range is -999999999 to 999999999.
  Packed<5, 0> SAL_BAS;
  Packed<5, 0> VALOR_NETO;
  Packed<5, 0> IBC;
  // Four packed bytes hold seven digits, three of them decimals, so the largest value is 9999.999.
  Packed<4, 3> TARIFA;
  Packed<5, 0> COTIZ_OBL;
  Packed<5, 0> VALOR_AVP;
  Packed<5, 0> COTIZ_VAP;
  Packed<5, 0> FONDO_SOLI;
  Packed<5, 0> VALOR_NRET;
  Text<7> N_INCEG;
  Packed<5, 0> VALOR_IGE;
  Text<7> N_LICMAT;
  Packed<5, 0> VALOR_LMA;
  Packed<5, 0> UPC_ADI;
  Packed<5, 0> VALOR_PACS;
  Packed<4, 3> TARIFA_CT;
  Text<9> CODIGO_CT;
  Text<3> COD_NEPS;
  Text<3> COD_NAFP;
  Packed<5, 0> VALOR_VST;
  Packed<5, 0> VALOR_SLN;
  Long DIAS_SLN;
  Long DIAS_IGE;
  Long DIAS_LMA;
  Packed<5, 0> VALOR_VAC;
  Long DIAS_VAC;
  Packed<5, 0> VALOR_IRP;
  Text<12> EMPLEADO;
  Packed<5, 0> SALARIO;
  Long DIAS_ARP;
  Packed<5, 0> VALOR_ARP;
  Text<60> NOVEDAD_V;
};
static_assert(sizeof(AMN) == 304);

// The field table below restates each field's offset and size as the
// record's documentation gives them. It is not made from the structure,
// but checked against it: AMPGEN_FIELD refuses to compile where a field is
// not at the offset or of the size the table says (record_layout.h), and
// the static_assert after it where the table leaves a field out.
inline constexpr FieldSpec kAmnFields[] = {
    AMPGEN_FIELD(AMN, ANO, 0, 4),          AMPGEN_FIELD(AMN, MES, 4, 2),
    AMPGEN_FIELD(AMN, EMP_SS, 6, 2),       AMPGEN_FIELD(AMN, SUCURSAL, 8, 12),
    AMPGEN_FIELD(AMN, SERVICIO, 20, 2),    AMPGEN_FIELD(AMN, DOCTO_IDENT, 22, 12),
    AMPGEN_FIELD(AMN, TIPO_ID, 34, 1),     AMPGEN_FIELD(AMN, APELL_NOMB, 35, 30),
    AMPGEN_FIELD(AMN, NOVEDAD, 65, 12),    AMPGEN_FIELD(AMN, DIAS_IRP, 77, 4),
    AMPGEN_FIELD(AMN, DIAS_COT, 81, 4),    AMPGEN_FIELD(AMN, SAL_BAS, 85, 5),
    AMPGEN_FIELD(AMN, VALOR_NETO, 90, 5),  AMPGEN_FIELD(AMN, IBC, 95, 5),
    AMPGEN_FIELD(AMN, TARIFA, 100, 4),     AMPGEN_FIELD(AMN, COTIZ_OBL, 104, 5),
    AMPGEN_FIELD(AMN, VALOR_AVP, 109, 5),  AMPGEN_FIELD(AMN, COTIZ_VAP, 114, 5),
    AMPGEN_FIELD(AMN, FONDO_SOLI, 119, 5), AMPGEN_FIELD(AMN, VALOR_NRET, 124, 5),
    AMPGEN_FIELD(AMN, N_INCEG, 129, 7),    AMPGEN_FIELD(AMN, VALOR_IGE, 136, 5),
    AMPGEN_FIELD(AMN, N_LICMAT, 141, 7),   AMPGEN_FIELD(AMN, VALOR_LMA, 148, 5),
    AMPGEN_FIELD(AMN, UPC_ADI, 153, 5),    AMPGEN_FIELD(AMN, VALOR_PACS, 158, 5),
    AMPGEN_FIELD(AMN, TARIFA_CT, 163, 4),  AMPGEN_FIELD(AMN, CODIGO_CT, 167, 9),
    AMPGEN_FIELD(AMN, COD_NEPS, 176, 3),   AMPGEN_FIELD(AMN, COD_NAFP, 179, 3),
    AMPGEN_FIELD(AMN, VALOR_VST, 182, 5),  AMPGEN_FIELD(AMN, VALOR_SLN, 187, 5),
    AMPGEN_FIELD(AMN, DIAS_SLN, 192, 4),   AMPGEN_FIELD(AMN, DIAS_IGE, 196, 4),
    AMPGEN_FIELD(AMN, DIAS_LMA, 200, 4),   AMPGEN_FIELD(AMN, VALOR_VAC, 204, 5),
    AMPGEN_FIELD(AMN, DIAS_VAC, 209, 4),   AMPGEN_FIELD(AMN, VALOR_IRP, 213, 5),
    AMPGEN_FIELD(AMN, EMPLEADO, 218, 12),  AMPGEN_FIELD(AMN, SALARIO, 230, 5),
    AMPGEN_FIELD(AMN, DIAS_ARP, 235, 4),   AMPGEN_FIELD(AMN, VALOR_ARP, 239, 5),
    AMPGEN_FIELD(AMN, NOVEDAD_V, 244, 60),
};
static_assert(FieldsCoverRecord(kAmnFields, sizeof(AMN)));

// All four keys order the same six fields differently, so records equal under one are equal under
// the others.
inline constexpr std::string_view kAmnLlave[] = {"ANO", "MES", "EMP_SS", "SUCURSAL", "SERVICIO", "DOCTO_IDENT"};
inline constexpr std::string_view kAmnLlave1[] = {"ANO", "MES", "DOCTO_IDENT", "EMP_SS", "SUCURSAL", "SERVICIO"};
inline constexpr std::string_view kAmnLlave2[] = {"ANO", "MES", "SERVICIO", "DOCTO_IDENT", "EMP_SS", "SUCURSAL"};
inline constexpr std::string_view kAmnLlave3[] = {"ANO", "MES", "EMP_SS", "SUCURSAL", "DOCTO_IDENT", "SERVICIO"};
// Positions matter here: stored_order_key and the Key constants below refer to these entries by
// index.
inline constexpr KeySpec kAmnKeys[] = {
    {"LLAVE", kAmnLlave}, {"LLAVE1", kAmnLlave1}, {"LLAVE2", kAmnLlave2}, {"LLAVE3", kAmnLlave3}};

inline constexpr RecordLayout kAmnLayout{
    .name = "AMN",
    .description = ES_("una autoliquidación en formato actual"),
    .record_size = sizeof(AMN),
    .fields = kAmnFields,
    .groups = {},
    .keys = kAmnKeys,
    .stored_order_key = 0,  // the module reads by LLAVE
    .stored_order_unique = false,
    .created_when_absent = false,
};

inline constexpr Key<AMN> AMN_LLAVE{0};
inline constexpr Key<AMN> AMN_LLAVE1{1};
inline constexpr Key<AMN> AMN_LLAVE2{2};
inline constexpr Key<AMN> AMN_LLAVE3{3};

}  // namespace records
