// The columns of the comparison file that a write of the comparison writer
// replaces in an existing row, by the value set: the three that belong to
// neither set and the four of the set that the run's format fills.
#pragma once

#include <string_view>

namespace ampgen {

inline constexpr std::string_view kPreviousSetColumns[] = {"TIPO_ID", "APELL_NOMB", "SAL_BAS", "IBC",
                                                           "TARIFA",  "COTIZ_OBL",  "DIAS_COT"};
inline constexpr std::string_view kCurrentSetColumns[] = {"TIPO_ID",  "APELL_NOMB",  "SAL_BAS",   "IBC_N",
                                                          "TARIFA_N", "COTIZ_OBL_N", "DIAS_COT_N"};

}  // namespace ampgen
