// A self-assessment file in the previous format. 156 bytes, with two groups:
// the period (year and month) and the employee (company and the rest).
#pragma once

#include <cstddef>
#include <string_view>

#include "records/layouts/record_layout.h"

namespace records {

// Maps the bytes of one record to typed members and describes them to the store through tables of
// fields, groups and keys. Two groups overlay adjacent text members, so the same bytes can be read
// singly or as one text, and a key may name a group where it would name a field. The layout object
// gathers the tables, and the Key constants select a key by its index.
struct AMV {
  Text<4> ANO_P;  // group ANO_MES_P
  Text<2> MES_P;
  Long FECHA;
  Text<14> NRO_AFILIAC;
  Text<2> SERVICIO;
  Text<2> CASO;
  // CIA and RESTOEMP must stay adjacent and in this order, since EMPLEADO reads straight across
  // both.
  Text<4> CIA;  // group EMPLEADO
  Text<8> RESTOEMP;
  Text<25> APELLIDO;
  Text<25> NOMBRE;
  Text<12> DOCTO_IDENT;
  Packed<5, 0> IBC;
  Packed<5, 0> VALOR;
  Packed<5, 0> VALOR_CASO;
  Packed<5, 0> IBC_CASO;
  Packed<5, 0> FONDO;
  Packed<5, 0> VOLUNTARIA;
  Text<1> TIPO;
  Long N_DIAS_CASO;
  Long DIA_ANT_NV;
  Text<2> NOVEDAD;
  Text<8> N_INCAPC;
  Long F_INCAPC;
  Text<1> ORIGEN;

  // A group reads as the text of its members' bytes, in order.
  std::string_view ANO_MES_P() const;
  std::string_view EMPLEADO() const;
};
static_assert(sizeof(AMV) == 156);

// The field table below restates each field's offset and size as the
// record's documentation gives them. It is not made from the structure,
// but checked against it: AMPGEN_FIELD refuses to compile where a field is
// not at the offset or of the size the table says (record_layout.h), and
// the static_assert after it where the table leaves a field out.
inline constexpr FieldSpec kAmvFields[] = {
    AMPGEN_FIELD(AMV, ANO_P, 0, 4),         AMPGEN_FIELD(AMV, MES_P, 4, 2),         AMPGEN_FIELD(AMV, FECHA, 6, 4),
    AMPGEN_FIELD(AMV, NRO_AFILIAC, 10, 14), AMPGEN_FIELD(AMV, SERVICIO, 24, 2),     AMPGEN_FIELD(AMV, CASO, 26, 2),
    AMPGEN_FIELD(AMV, CIA, 28, 4),          AMPGEN_FIELD(AMV, RESTOEMP, 32, 8),     AMPGEN_FIELD(AMV, APELLIDO, 40, 25),
    AMPGEN_FIELD(AMV, NOMBRE, 65, 25),      AMPGEN_FIELD(AMV, DOCTO_IDENT, 90, 12), AMPGEN_FIELD(AMV, IBC, 102, 5),
    AMPGEN_FIELD(AMV, VALOR, 107, 5),       AMPGEN_FIELD(AMV, VALOR_CASO, 112, 5),  AMPGEN_FIELD(AMV, IBC_CASO, 117, 5),
    AMPGEN_FIELD(AMV, FONDO, 122, 5),       AMPGEN_FIELD(AMV, VOLUNTARIA, 127, 5),  AMPGEN_FIELD(AMV, TIPO, 132, 1),
    AMPGEN_FIELD(AMV, N_DIAS_CASO, 133, 4), AMPGEN_FIELD(AMV, DIA_ANT_NV, 137, 4),  AMPGEN_FIELD(AMV, NOVEDAD, 141, 2),
    AMPGEN_FIELD(AMV, N_INCAPC, 143, 8),    AMPGEN_FIELD(AMV, F_INCAPC, 151, 4),    AMPGEN_FIELD(AMV, ORIGEN, 155, 1),
};
static_assert(FieldsCoverRecord(kAmvFields, sizeof(AMV)));

// Each group gives its first and last member, then its offset and width: EMPLEADO starts at 28 and
// spans 4 plus 8 bytes.
inline constexpr GroupSpec kAmvGroups[] = {
    AMPGEN_GROUP(AMV, ANO_MES_P, ANO_P, MES_P, 0, 6),
    AMPGEN_GROUP(AMV, EMPLEADO, CIA, RESTOEMP, 28, 12),
};

inline std::string_view AMV::ANO_MES_P() const {
  return {reinterpret_cast<const char*>(this) + offsetof(AMV, ANO_P), 6};
}
inline std::string_view AMV::EMPLEADO() const { return {reinterpret_cast<const char*>(this) + offsetof(AMV, CIA), 12}; }

inline constexpr std::string_view kAmvLlave[] = {"NRO_AFILIAC", "SERVICIO", "CASO"};
// EMPLEADO is a group, absent from kAmvFields, so its name has to be resolved through kAmvGroups.
inline constexpr std::string_view kAmvLlave1[] = {"APELLIDO", "EMPLEADO", "SERVICIO"};
inline constexpr std::string_view kAmvLlave2[] = {"EMPLEADO", "CASO", "SERVICIO"};
inline constexpr std::string_view kAmvLlave3[] = {"SERVICIO", "APELLIDO"};
inline constexpr KeySpec kAmvKeys[] = {
    {"LLAVE", kAmvLlave}, {"LLAVE1", kAmvLlave1}, {"LLAVE2", kAmvLlave2}, {"LLAVE3", kAmvLlave3}};

// The stored order is the fourth key, SERVICIO then APELLIDO. Those two can repeat between
// records, so the order is not declared unique.
inline constexpr RecordLayout kAmvLayout{
    .name = "AMV",
    .description = ES_("una autoliquidación en formato anterior"),
    .record_size = sizeof(AMV),
    .fields = kAmvFields,
    .groups = kAmvGroups,
    .keys = kAmvKeys,
    .stored_order_key = 3,  // the module reads by LLAVE3
    .stored_order_unique = false,
    .created_when_absent = false,
};

// These indexes must match the order of kAmvKeys.
inline constexpr Key<AMV> AMV_LLAVE{0};
inline constexpr Key<AMV> AMV_LLAVE1{1};
inline constexpr Key<AMV> AMV_LLAVE2{2};
inline constexpr Key<AMV> AMV_LLAVE3{3};

}  // namespace records
