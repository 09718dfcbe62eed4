// Sizes and offsets are checked at compile time by the field tables; these
// tests check what the tables themselves must satisfy.
#include <gtest/gtest.h>

#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/amv_record.h"
#include "records/layouts/known_layouts.h"
#include "records/layouts/qma_row.h"

namespace records {
namespace {

// Takes its layouts from kKnownLayouts, so a layout added to that list gets these checks without a
// new test. QMA is not in the list; only its size is checked below.
class EveryLayout : public ::testing::TestWithParam<const RecordLayout*> {};

TEST_P(EveryLayout, FieldsFollowOneAnotherWithoutGapsToTheRecordSize) {
  const RecordLayout& layout = *GetParam();
  // The offset at which the next field must start. In AMP it runs 0, 4, 6, 8, 20 and so on, and
  // the last field, at 102 with 4 bytes, brings it to 106.
  std::size_t next = 0;
  for (const auto& f : layout.fields) {
    EXPECT_EQ(next, f.offset) << layout.name << ":" << f.name;
    // Goes on from where the field really is, so one misplaced field does not make every later one
    // fail as well.
    next = f.offset + f.size;
  }
  EXPECT_EQ(layout.record_size, next) << layout.name;
}

TEST_P(EveryLayout, EveryKeyComponentIsATextFieldOrAGroup) {
  const RecordLayout& layout = *GetParam();
  for (const auto& key : layout.keys)
    for (auto component : key.components) {
      // A group such as EMPLEADO has no entry in the field table, so a component not found there
      // may still be found among the groups. A Long would not do: stored little-endian, 256 is 00
      // 01 00 00 and as bytes sorts before 1.
      const auto* f = layout.FindField(component);
      EXPECT_TRUE((f != nullptr && f->kind == FieldKind::kText) || layout.FindGroup(component) != nullptr)
          << layout.name << ":" << key.name << " " << component;
    }
}

// The layout's name becomes the test's suffix, so names must be unique and made of characters a
// test name allows.
INSTANTIATE_TEST_SUITE_P(Records, EveryLayout, ::testing::ValuesIn(kKnownLayouts),
                         [](const auto& param_info) { return std::string(param_info.param->name); });

TEST(Layouts, RecordSizesAndSharedHead) {
  EXPECT_EQ(106u, sizeof(AMP));
  EXPECT_EQ(304u, sizeof(AMN));
  EXPECT_EQ(156u, sizeof(AMV));
  EXPECT_EQ(27u, sizeof(QMA));
  // The comparison file's first eight fields agree with the current format's.
  for (std::size_t i = 0; i < 8; ++i) {
    // The shared part ends at byte 65, after APELL_NOMB; from there on the two records differ.
    EXPECT_EQ(kAmpFields[i].name, kAmnFields[i].name);
    EXPECT_EQ(kAmpFields[i].offset, kAmnFields[i].offset);
    EXPECT_EQ(kAmpFields[i].size, kAmnFields[i].size);
  }
}

TEST(Layouts, GroupsReadAsTheTextOfTheirMembers) {
  AMV amv{};
  amv.ANO_P = "2004";
  amv.MES_P = "3 ";
  amv.CIA = "0100";
  amv.RESTOEMP = "2ABC";
  // The blank that fills MES_P stays in the group's text, and so do the four after 2ABC in
  // EMPLEADO: members are neither trimmed nor separated.
  EXPECT_EQ("20043 ", amv.ANO_MES_P());
  EXPECT_EQ("01002ABC    ", amv.EMPLEADO());
}

TEST(Layouts, KeysHaveTheirComponentsInOrder) {
  // Copies the components into a vector, which can be compared whole and printed when a test
  // fails.
  auto components = [](const KeySpec& k) {
    return std::vector<std::string_view>(k.components.begin(), k.components.end());
  };
  using V = std::vector<std::string_view>;
  // Each Key constant is only an index into its layout's key table. Reordering a table would still
  // compile but make the constants select other keys, which these comparisons would show.
  EXPECT_EQ((V{"ANO", "MES", "EMP_SS", "SUCURSAL", "SERVICIO", "DOCTO_IDENT"}), components(kAmpKeys[AMP_LLAVE.index]));
  EXPECT_EQ((V{"ANO", "MES", "EMP_SS", "SUCURSAL", "SERVICIO", "DOCTO_IDENT"}), components(kAmnKeys[AMN_LLAVE.index]));
  EXPECT_EQ((V{"ANO", "MES", "DOCTO_IDENT", "EMP_SS", "SUCURSAL", "SERVICIO"}), components(kAmnKeys[AMN_LLAVE1.index]));
  EXPECT_EQ((V{"ANO", "MES", "SERVICIO", "DOCTO_IDENT", "EMP_SS", "SUCURSAL"}), components(kAmnKeys[AMN_LLAVE2.index]));
  EXPECT_EQ((V{"ANO", "MES", "EMP_SS", "SUCURSAL", "DOCTO_IDENT", "SERVICIO"}), components(kAmnKeys[AMN_LLAVE3.index]));
  EXPECT_EQ((V{"NRO_AFILIAC", "SERVICIO", "CASO"}), components(kAmvKeys[AMV_LLAVE.index]));
  EXPECT_EQ((V{"APELLIDO", "EMPLEADO", "SERVICIO"}), components(kAmvKeys[AMV_LLAVE1.index]));
  EXPECT_EQ((V{"EMPLEADO", "CASO", "SERVICIO"}), components(kAmvKeys[AMV_LLAVE2.index]));
  EXPECT_EQ((V{"SERVICIO", "APELLIDO"}), components(kAmvKeys[AMV_LLAVE3.index]));
}

}  // namespace
}  // namespace records
