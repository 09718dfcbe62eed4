#include "tools/ampgen/sample_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "platform/datetime/standard_datetime.h"
#include "records/layouts/latin1.h"

namespace ampgen::cli {
namespace {

constexpr std::string_view kYear = "2024";
constexpr int kPeriods = 3;  // January to March
constexpr std::int64_t kMinimumWage = 1300000;
constexpr double kPensionRate = 16.0;  // per cent: the mandatory contribution
constexpr double kRiskRate = 0.522;    // per cent: occupational risk, class I

struct BranchCode {
  const char* company;
  const char* branch;
};
constexpr BranchCode kBranches[] = {{"01", "002"}, {"01", "003"}, {"02", "001"}};

constexpr std::string_view kSurnames[] = {
    "MUÑOZ",   "PEÑA",    "NÚÑEZ",   "GARCÍA",   "RODRÍGUEZ", "MARTÍNEZ", "LÓPEZ",    "GÓMEZ",
    "PÉREZ",   "SÁNCHEZ", "RAMÍREZ", "CASTAÑO",  "ORDÓÑEZ",   "ÁLVAREZ",  "JIMÉNEZ",  "HERNÁNDEZ",
    "DÍAZ",    "IBÁÑEZ",  "CARREÑO", "QUIÑONES", "BOLAÑOS",   "OSPINA",   "RESTREPO", "VALENCIA",
    "ZULUAGA", "MONTAÑO", "BELTRÁN", "GUZMÁN",   "ACUÑA",     "YÁÑEZ",    "ARANGO",   "CEBALLOS"};
constexpr std::string_view kWomensNames[] = {"MARÍA",   "SOFÍA",    "VALERIA", "INÉS",   "LUCÍA",    "MÓNICA",
                                             "BEATRIZ", "PATRICIA", "NATALIA", "ÁNGELA", "CATALINA", "MAGDALENA",
                                             "EUGENIA", "ZOILA",    "ROCÍO",   "JIMENA"};
constexpr std::string_view kMensNames[] = {"JOSÉ",      "ÁNGEL", "NICOLÁS", "MATÍAS", "JULIÁN", "RAÚL",
                                           "SEBASTIÁN", "IVÁN",  "RUBÉN",   "ANDRÉS", "HERNÁN", "ÓSCAR",
                                           "JESÚS",     "TOMÁS", "GERMÁN",  "IÑAKI"};
constexpr std::int64_t kSalaries[] = {1300000, 1450000, 1800000, 2100000, 2600000, 3200000, 4100000, 5500000, 7800000};
// What makes a current-format base income differ: overtime, commissions,
// a bonus that counts, or unpaid days.
constexpr std::int64_t kBaseIncomeChanges[] = {85000, 240000, 410000, -120000};
// Cases other than 00 in the previous format: sick leave, maternity leave,
// an adjustment; the consolidation passes over them.
struct OtherCase {
  const char* caso;
  const char* novedad;
};
constexpr OtherCase kOtherCases[] = {{"01", "IG"}, {"02", "LM"}, {"10", "AJ"}};
// The previous format's month as different versions of the payroll wrote it.
enum class MonthStyle { kTwoDigits, kDigitThenBlank, kBlankThenDigit };

enum class Presence { kBoth, kOnlyPrevious, kOnlyCurrent };

}  // namespace

// An employee in a few numbers, so that a large data set keeps its
// employees in little memory: names as places in the lists above.
struct SampleEmployee {
  std::uint8_t surnames[2];  // in kSurnames
  std::int8_t given[2];      // in the women's or the men's names; given[1] < 0: one name
  bool woman;
  std::uint32_t document;
  std::uint64_t affiliation;  // 14 digits
  std::uint32_t service;
  std::int64_t salary;
  Presence presence;
  const BranchCode* where;
  int number;

  std::string Surname() const {  // UTF-8
    return std::string(kSurnames[surnames[0]]) + " " + std::string(kSurnames[surnames[1]]);
  }
  std::string Given() const {
    const auto& names = woman ? kWomensNames : kMensNames;
    std::string text(names[given[0]]);
    if (given[1] >= 0) text += " " + std::string(names[given[1]]);
    return text;
  }
};

class SampleRandom {
 public:
  explicit SampleRandom(std::uint32_t seed) : engine_(seed) {}
  // The engine's output is the same everywhere; the distributions of the
  // standard library are not, so the reduction is done here.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<std::uint32_t>(percent); }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }
  template <class T, std::size_t N>
  std::int8_t PickPlace(const T (&)[N]) {
    return static_cast<std::int8_t>(Below(N));
  }

 private:
  std::mt19937 engine_;
};

namespace {

using Employee = SampleEmployee;

std::string Latin1(std::string_view utf8) {
  auto latin1 = records::Utf8ToLatin1(utf8);
  if (!latin1) throw std::logic_error("sample text outside ISO-8859-1");
  return *latin1;
}

std::string Digits(std::uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
  return text;
}

void SetPacked(auto& field, std::int64_t unscaled) { records::packed::EncodeUnscaled(unscaled, field.bytes); }

// Rounded to the hundred, as contributions are paid.
std::int64_t Contribution(std::int64_t base, double rate_percent) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(base) * rate_percent / 100.0 / 100.0)) * 100;
}

std::int32_t LastDayOfMonth(int month) {
  const int year = 2024;
  return platform::StandardDate({month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1}) - 1;
}

records::AMN CurrentRecord(const Employee& e, int month, int days, std::int64_t base) {
  records::AMN amn{};
  std::memset(&amn, ' ', sizeof amn);
  for (auto* p : {&amn.SAL_BAS, &amn.VALOR_NETO, &amn.IBC, &amn.COTIZ_OBL, &amn.VALOR_AVP, &amn.COTIZ_VAP,
                  &amn.FONDO_SOLI, &amn.VALOR_NRET, &amn.VALOR_IGE, &amn.VALOR_LMA, &amn.UPC_ADI, &amn.VALOR_PACS,
                  &amn.VALOR_VST, &amn.VALOR_SLN, &amn.VALOR_VAC, &amn.VALOR_IRP, &amn.SALARIO, &amn.VALOR_ARP})
    SetPacked(*p, 0);
  for (auto* p : {&amn.TARIFA, &amn.TARIFA_CT}) SetPacked(*p, 0);
  for (auto* p :
       {&amn.DIAS_IRP, &amn.DIAS_COT, &amn.DIAS_SLN, &amn.DIAS_IGE, &amn.DIAS_LMA, &amn.DIAS_VAC, &amn.DIAS_ARP})
    *p = 0;

  amn.ANO = kYear;
  amn.MES = Digits(static_cast<std::uint64_t>(month), 2);
  amn.EMP_SS = e.where->company;
  amn.SUCURSAL = e.where->branch;
  amn.SERVICIO = Digits(e.service, 2);
  amn.DOCTO_IDENT = std::to_string(e.document);
  amn.TIPO_ID = "C";
  amn.APELL_NOMB = Latin1(e.Surname() + " " + e.Given());
  amn.NOVEDAD = days < 30 ? "ING" : "";
  amn.DIAS_IRP = days;
  amn.DIAS_COT = days;
  const std::int64_t contribution = Contribution(base, kPensionRate);
  SetPacked(amn.SAL_BAS, e.salary);
  SetPacked(amn.VALOR_NETO, base - contribution / 4);  // the employee's quarter of the pension
  SetPacked(amn.IBC, base);
  SetPacked(amn.TARIFA, static_cast<std::int64_t>(kPensionRate * 1000));
  SetPacked(amn.COTIZ_OBL, contribution);
  if (base >= 4 * kMinimumWage) SetPacked(amn.FONDO_SOLI, Contribution(base, 1.0));
  SetPacked(amn.TARIFA_CT, static_cast<std::int64_t>(std::llround(kRiskRate * 1000)));
  amn.CODIGO_CT = "1";
  amn.COD_NEPS = e.number % 2 == 0 ? "E05" : "E17";
  amn.COD_NAFP = e.number % 3 == 0 ? "A23" : "A31";
  amn.EMPLEADO = std::string("00") + e.where->company + Digits(static_cast<std::uint64_t>(e.number), 8);
  SetPacked(amn.SALARIO, e.salary);
  amn.DIAS_ARP = days;
  SetPacked(amn.VALOR_ARP, Contribution(base, kRiskRate));
  return amn;
}

records::AMV PreviousRecord(const Employee& e, int month, MonthStyle style, const char* caso, std::int64_t base) {
  records::AMV amv{};
  std::memset(&amv, ' ', sizeof amv);
  for (auto* p : {&amv.IBC, &amv.VALOR, &amv.VALOR_CASO, &amv.IBC_CASO, &amv.FONDO, &amv.VOLUNTARIA}) SetPacked(*p, 0);
  amv.N_DIAS_CASO = 0;
  amv.DIA_ANT_NV = 0;
  amv.F_INCAPC = 0;

  amv.ANO_P = kYear;
  const std::string digit = std::to_string(month);
  switch (style) {
    case MonthStyle::kTwoDigits:
      amv.MES_P = Digits(static_cast<std::uint64_t>(month), 2);
      break;
    case MonthStyle::kDigitThenBlank:
      amv.MES_P = digit;
      break;  // padded: "3 "
    case MonthStyle::kBlankThenDigit:
      amv.MES_P = " " + digit;
      break;
  }
  amv.FECHA = LastDayOfMonth(month);
  amv.NRO_AFILIAC = Digits(e.affiliation, 14);
  amv.SERVICIO = Digits(e.service, 2);
  amv.CASO = caso;
  amv.CIA = std::string("00") + e.where->company;
  amv.RESTOEMP = Digits(static_cast<std::uint64_t>(e.number), 8);
  amv.APELLIDO = Latin1(e.Surname());
  amv.NOMBRE = Latin1(e.Given());
  amv.DOCTO_IDENT = std::to_string(e.document);
  SetPacked(amv.IBC, base);
  SetPacked(amv.VALOR, Contribution(base, kPensionRate));
  if (base >= 4 * kMinimumWage) SetPacked(amv.FONDO, Contribution(base, 1.0));
  amv.TIPO = "N";
  amv.ORIGEN = "A";
  return amv;
}

// A record of another case beside the 00 one: the novelty's days and values.
records::AMV OtherCaseRecord(const Employee& e, int month, MonthStyle style, const OtherCase& other, int days) {
  records::AMV amv = PreviousRecord(e, month, style, other.caso, 0);
  SetPacked(amv.VALOR, 0);
  const std::int64_t base = e.salary * days / 30;
  SetPacked(amv.IBC_CASO, base);
  SetPacked(amv.VALOR_CASO, Contribution(base, kPensionRate));
  amv.N_DIAS_CASO = days;
  amv.NOVEDAD = other.novedad;
  amv.N_INCAPC = Digits(static_cast<std::uint64_t>(e.number * 100 + month), 8);
  amv.F_INCAPC = LastDayOfMonth(month) - 27;
  return amv;
}

// The first employee's names show the letters the files must carry whole:
// MUÑOZ ÁLVAREZ JOSÉ ÁNGEL. The others' are drawn.
void NameEmployee(Employee& e, SampleRandom& random) {
  if (e.number == 1) {
    e.surnames[0] = 0;
    e.surnames[1] = 13;
    e.woman = false;
    e.given[0] = 0;
    e.given[1] = 1;
    return;
  }
  // The second surname drawn first: the order every seed's data set was
  // first made in, kept so that a seed gives the same files everywhere.
  e.surnames[1] = static_cast<std::uint8_t>(random.PickPlace(kSurnames));
  e.surnames[0] = static_cast<std::uint8_t>(random.PickPlace(kSurnames));
  e.woman = random.Chance(50);
  const auto name = [&] { return e.woman ? random.PickPlace(kWomensNames) : random.PickPlace(kMensNames); };
  e.given[0] = name();
  e.given[1] = -1;
  if (random.Chance(40)) {
    const std::int8_t second = name();
    if (second != e.given[0]) e.given[1] = second;
  }
}

// Somebody who left and somebody who joined, whatever the seed; after them,
// a few of each at random.
Presence DrawPresence(int i, SampleRandom& random) {
  if (i == 1) return Presence::kOnlyPrevious;
  if (i == 2) return Presence::kOnlyCurrent;
  if (i > 2 && random.Chance(8)) return Presence::kOnlyPrevious;
  if (i > 2 && random.Chance(8)) return Presence::kOnlyCurrent;
  return Presence::kBoth;
}

// The employee at place i, with a document no other has.
Employee DrawEmployee(int i, SampleRandom& random, std::unordered_set<std::uint32_t>& documents) {
  Employee e{};
  e.number = i + 1;
  // The first three, who show every kind of difference, work in one branch.
  e.where = &kBranches[i < 3 ? 0 : static_cast<std::size_t>(i) % std::size(kBranches)];
  NameEmployee(e, random);
  do {
    e.document = 10000000 + random.Below(89999999);
  } while (!documents.insert(e.document).second);
  // The affiliation's high digits before its low ones, for the same reason
  // as the surnames' order.
  const std::uint64_t high = random.Below(1000000000u);
  e.affiliation = high * 10000ull + random.Below(10000);
  e.service = 1 + random.Below(3);
  e.salary = random.Pick(kSalaries);
  e.presence = DrawPresence(i, random);
  return e;
}

// Only the branches that have employees, with which of their files they get.
std::vector<SampleBranch> BranchesWithEmployees(const std::vector<Employee>& employees) {
  std::vector<SampleBranch> branches;
  for (const auto& code : kBranches) {
    SampleBranch branch{code.company, code.branch};
    for (const auto& e : employees) {
      if (e.where != &code) continue;
      branch.has_previous = branch.has_previous || e.presence != Presence::kOnlyCurrent;
      branch.has_current = branch.has_current || e.presence != Presence::kOnlyPrevious;
    }
    if (branch.has_previous || branch.has_current) branches.push_back(std::move(branch));
  }
  return branches;
}

}  // namespace

SampleData::SampleData(int employee_count, std::uint32_t seed) : random_(std::make_unique<SampleRandom>(seed)) {
  summary_.employees = employee_count;
  summary_.periods = kPeriods;
  summary_.year = kYear;
  employees_.reserve(static_cast<std::size_t>(employee_count));
  std::unordered_set<std::uint32_t> documents;
  for (int i = 0; i < employee_count; ++i) employees_.push_back(DrawEmployee(i, *random_, documents));
  branches_ = BranchesWithEmployees(employees_);
}

SampleData::~SampleData() = default;

bool SampleData::Make(SampleSink& sink) {
  SampleRandom& random = *random_;
  for (const auto& branch : branches_) {
    const BranchCode* code = nullptr;
    for (const auto& c : kBranches)
      if (branch.company == c.company && branch.branch == c.branch) code = &c;
    if (!sink.BeginBranch(branch)) return false;
    for (const auto& e : employees_) {
      if (e.where != code) continue;
      for (int month = 1; month <= kPeriods; ++month) {
        const int days = random.Chance(10) ? 15 + static_cast<int>(random.Below(15)) : 30;
        const std::int64_t base = e.salary * days / 30;
        std::int64_t current_base = base;
        if (e.presence == Presence::kBoth && ((e.number == 1 && month == 2) || random.Chance(20))) {
          current_base = std::max<std::int64_t>(kMinimumWage * days / 30, base + random.Pick(kBaseIncomeChanges));
          if (current_base == base) current_base += 50000;
          ++summary_.rows_changed;
        }
        if (e.presence != Presence::kOnlyCurrent) {
          const auto style = static_cast<MonthStyle>(random.Below(3));
          // Both ways the case of the contribution itself is written.
          if (!sink.Previous(PreviousRecord(e, month, style, random.Chance(20) ? "0" : "00", base))) return false;
          if (random.Chance(25)) {
            if (!sink.Previous(
                    OtherCaseRecord(e, month, style, random.Pick(kOtherCases), 1 + static_cast<int>(random.Below(10)))))
              return false;
            ++summary_.records_passed_over;
          }
        }
        if (e.presence != Presence::kOnlyPrevious && !sink.Current(CurrentRecord(e, month, days, current_base)))
          return false;
        if (e.presence == Presence::kOnlyPrevious) ++summary_.rows_only_previous;
        if (e.presence == Presence::kOnlyCurrent) ++summary_.rows_only_current;
      }
    }
    if (!sink.EndBranch()) return false;
  }
  return true;
}

}  // namespace ampgen::cli
