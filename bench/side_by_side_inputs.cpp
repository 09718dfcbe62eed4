/*
 * Builds repeatable input for a benchmark: a file of AMN records, a file of AMV records and,
 * separately, an AMP file that is opened and closed with nothing added. MakeInputs derives each
 * field from a logical record number i and takes those numbers in one shuffled order shared by
 * both files. The field values go through WriteFile, which clears the buffer, lets a callback fill
 * it and adds it. An error while writing or creating a file ends the process, so a caller that
 * gets control back has its files.
 */
#include "bench/side_by_side_inputs.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <vector>

#include "records/layouts/latin1.h"
#include "records/record_file.h"
#include "tests/support/record_files.h"

namespace bench {
namespace {

// Indexed with e % 16 and (e / 16) % 16, so the number of entries and those divisors must change
// together; kNames is tied to e % 8 in the same way.
const char* const kSurnames[] = {"NÚÑEZ",   "PEÑA",  "GARCÍA", "ÁLVAREZ",  "MUÑOZ", "RAMÍREZ", "CASTAÑO",   "LÓPEZ",
                                 "SÁNCHEZ", "GÓMEZ", "DÍAZ",   "QUIÑONES", "ACUÑA", "IBÁÑEZ",  "HERNÁNDEZ", "PÉREZ"};
const char* const kNames[] = {"MARÍA", "JOSÉ", "ROCÍO", "IÑAKI", "JULIÁN", "LUCÍA", "ANDRÉS", "SOFÍA"};

std::string Latin1(const std::string& utf8) { return *records::Utf8ToLatin1(utf8); }

// Writes the records that `make(i, record)` fills, in one transaction.
template <class Record>
void WriteFile(const std::string& path, int count, const std::function<void(int, Record&)>& make) {
  records::FileNameVariable name{};
  name.Assign(path);
  records::RecordFile<Record> file(name);
  auto status = file.Open(records::Access::kCreateNew);
  if (status.ok()) status = file.Begin();
  // The status is tested before each record, so the first failed step ends the loop and the commit
  // is skipped.
  for (int i = 0; i < count && status.ok(); ++i) {
    // A fresh record each time keeps fields that `make` leaves alone from carrying over the
    // previous record's values.
    file.buffer() = testsupport::Cleared<Record>();
    make(i, file.buffer());
    status = file.Add();
  }
  if (status.ok()) status = file.Commit();
  if (!status.ok()) {
    std::cerr << path << ": " << status.reason() << "\n";
    std::exit(1);
  }
  file.Close();
}

}  // namespace

// `records` records per format over three periods. An employee is a number;
// the current format has employees 0 to n-1, the previous format employees
// n/10 to n + n/10 - 1, so a tenth of each is in one format only. Every
// 500th record repeats the key of the one before.
void MakeInputs(const std::filesystem::path& dir, int records) {
  // The fixed seed gives the same order on every run with the same standard library.
  std::mt19937 rng(7);
  std::vector<int> order(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);  // added in no particular order
  // Record 499 takes employee 498 / 3 = 166 and, below, period 498 % 3 + 1 = 1, the same as record
  // 498. The two are neighbours in i, not in the file, because of the shuffle.
  auto employee_of = [&](int i) { return i % 500 == 499 ? (i - 1) / 3 : i / 3; };

  WriteFile<records::AMN>((dir / "amn01002.dat").string(), records, [&](int k, records::AMN& r) {
    const int i = order[static_cast<std::size_t>(k)];
    const int e = employee_of(i);
    const int period = (i % 500 == 499 ? i - 1 : i) % 3 + 1;
    r.ANO = "2024";
    r.MES = "0" + std::to_string(period);
    r.EMP_SS = "01";
    r.SUCURSAL = "002";
    r.SERVICIO = e % 4 == 0 ? "02" : "01";
    r.DOCTO_IDENT = std::to_string(10000000 + e);
    r.TIPO_ID = "C";
    r.APELL_NOMB = Latin1(std::string(kSurnames[e % 16]) + " " + kSurnames[(e / 16) % 16] + " " + kNames[e % 8]);
    testsupport::SetPacked(r.SAL_BAS, 1300000 + e % 1000 * 1000);
    testsupport::SetPacked(r.IBC, 1300000 + e % 1000 * 1000 + period * 10);
    testsupport::SetPacked(r.TARIFA, 0.16);
    // 16 percent of SAL_BAS: 208000 is 0.16 of 1300000, and 160 is 0.16 of each 1000 step. The
    // small period term in IBC is not carried into it.
    testsupport::SetPacked(r.COTIZ_OBL, 208000 + e % 1000 * 160);
    r.DIAS_COT = 30;
  });

  const char* const months[] = {"0", "", " "};  // "01", "1 ", " 1"
  WriteFile<records::AMV>((dir / "amv01002.dat").string(), records, [&](int k, records::AMV& r) {
    const int i = order[static_cast<std::size_t>(k)];
    // There are records / 3 employees, so a tenth of them is records / 30: with 3000 records this
    // file has employees 100 to 1099 and the other 0 to 999.
    const int e = employee_of(i) + records / 30;
    const int period = (i % 500 == 499 ? i - 1 : i) % 3 + 1;
    const std::string digit = std::to_string(period);
    // The style follows i, not the period: records 0, 1 and 2 get "01", "2" and " 3". Record 499
    // therefore writes "1" where record 498, with the same key, writes "01".
    const std::string style = months[i % 3];
    r.ANO_P = "2024";
    r.MES_P = style == "0" ? "0" + digit : style == "" ? digit : " " + digit;
    r.NRO_AFILIAC = std::to_string(90000000000000LL + e);
    r.SERVICIO = e % 4 == 0 ? "02" : "01";
    // Mostly 00, some "0 ", some other cases that the module passes over.
    r.CASO = i % 20 == 7 ? "01" : i % 20 == 11 ? "0" : "00";
    r.CIA = "0001";
    r.RESTOEMP = std::to_string(e % 100000000);
    r.APELLIDO = Latin1(std::string(kSurnames[e % 16]) + " " + kSurnames[(e / 16) % 16]);
    r.NOMBRE = Latin1(kNames[e % 8]);
    r.DOCTO_IDENT = std::to_string(10000000 + e);
    // For the same employee and period this is 10000 plus ten times the period below the AMN
    // value, so employees found in both files differ in their amounts.
    testsupport::SetPacked(r.IBC, 1290000 + e % 1000 * 1000);
    testsupport::SetPacked(r.VALOR, 206400 + e % 1000 * 160);
  });
}

void MakeEmptyComparisonFile(const std::string& path) {
  records::FileNameVariable name{};
  name.Assign(path);
  records::RecordFile<records::AMP> file(name);
  if (!file.Open().ok()) std::exit(1);
  file.Close();
}

}  // namespace bench
