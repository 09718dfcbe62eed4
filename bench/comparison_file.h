// A comparison file of any size for the benchmarks, made directly.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/record_files.h"

namespace {

// Rows in key order over 12 periods, 4 companies and 5 branches: one in ten
// only previous, one in ten only current, one in five changed.
void MakeComparisonFile(const std::string& path, int rows) {
  std::vector<records::AMP> all;
  all.reserve(static_cast<std::size_t>(rows));
  char text[16];
  for (int i = 0; i < rows; ++i) {
    auto r = testsupport::Cleared<records::AMP>();
    const int group = static_cast<int>(static_cast<long long>(i) * 240 / rows);
    r.ANO = "2024";
    std::snprintf(text, sizeof text, "%02d", group / 20 + 1);
    r.MES = text;
    std::snprintf(text, sizeof text, "%02d", group / 5 % 4 + 1);
    r.EMP_SS = text;
    std::snprintf(text, sizeof text, "%03d", group % 5 + 1);
    r.SUCURSAL = text;
    r.SERVICIO = "01";
    std::snprintf(text, sizeof text, "%010d", i);
    r.DOCTO_IDENT = text;
    r.TIPO_ID = "C";
    r.APELL_NOMB = "APELLIDO APELLIDO NOMBRE " + std::to_string(i);
    const double ibc = 1000000 + i % 5000 * 1000;
    testsupport::SetPacked(r.SAL_BAS, ibc);
    if (i % 10 != 1) {
      testsupport::SetPacked(r.IBC, ibc);
      testsupport::SetPacked(r.COTIZ_OBL, ibc * 0.16);
    }
    if (i % 10 != 0) {
      const double ibc_n = i % 5 == 2 ? ibc + 85000 : ibc;
      testsupport::SetPacked(r.IBC_N, ibc_n);
      testsupport::SetPacked(r.TARIFA_N, 16);
      testsupport::SetPacked(r.COTIZ_OBL_N, ibc_n * 0.16);
      r.DIAS_COT_N = 30;
    }
    all.push_back(r);
  }
  testsupport::WriteRecords<records::AMP>(path, all);
}

}  // namespace
