// The current-format input file that the merge benchmarks read: `records`
// records of two periods, seven branches and five services, whose documents
// do not come in key order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records/layouts/amn_record.h"
#include "tests/support/record_files.h"

namespace bench {

inline void WriteCurrentFormatInput(const std::string& path, int records) {
  std::vector<records::AMN> rows;
  rows.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) {
    auto r = testsupport::Cleared<records::AMN>();
    r.ANO = "2004";
    r.MES = i % 2 == 0 ? "03" : "04";
    r.EMP_SS = "01";
    r.SUCURSAL = std::to_string(i % 7);
    r.SERVICIO = std::to_string(10 + i % 5);
    r.DOCTO_IDENT = std::to_string(70000000 + (i * 7919) % 29999999);  // not in key order
    r.TIPO_ID = "C";
    r.APELL_NOMB = "APELLIDO NOMBRE " + std::to_string(i);
    testsupport::SetPacked(r.SAL_BAS, 1000000 + i);
    testsupport::SetPacked(r.IBC, 1000000 + i);
    testsupport::SetPacked(r.TARIFA, 0.125);
    testsupport::SetPacked(r.COTIZ_OBL, 125000);
    r.DIAS_COT = 30;
    rows.push_back(r);
  }
  testsupport::WriteRecords<records::AMN>(path, rows);
}

}  // namespace bench
