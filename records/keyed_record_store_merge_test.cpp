// The keyed record store's Upsert and Merge, on both kinds of place: the
// same outcome as Get, then Put or Add, one record after the other.
#include "records/keyed_record_store.h"
#include "records/store_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "records/keyed_record_store_test_places.h"
#include "records/layouts/latin1.h"
#include "records/record_file.h"
#include "records/store_errors.h"
#include "tests/support/record_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace records {
namespace {

using namespace store_test;

// Rows over few keys, with blanks that the padding rule makes equal, so that
// keys repeat within the rows and against the rows already stored.
std::vector<AMP> RowsOverFewKeys(std::mt19937& rng, int n) {
  std::vector<AMP> out;
  for (int i = 0; i < n; ++i) {
    AMP r = AmpRow(Pick(rng, {"1", "1 ", "2", "Ñ", "3"}), 1000 + i);
    r.MES = Pick(rng, {"03", "04"});
    SetPacked(r.IBC, 7);  // not replaced: a stored row keeps its own
    r.DIAS_COT_N = i;
    out.push_back(r);
  }
  return out;
}

// Get, then Put or Add, as the comparison writer did it record by record:
// what Upsert and a Merge of Upserts must leave.
void GetThenPutOrAdd(RecordFile<AMP>& amp, const AMP& row) {
  amp.buffer() = row;
  if (amp.Get(AMP_LLAVE).ok()) {
    amp.buffer().APELL_NOMB = row.APELL_NOMB;
    amp.buffer().IBC_N = row.IBC_N;
    amp.buffer().DIAS_COT_N = row.DIAS_COT_N;
    ASSERT_TRUE(amp.Put().ok());
  } else {
    ASSERT_TRUE(amp.Add().ok());
  }
}

TEST_P(KeyedRecordStoreTest, UpsertAndAMergeOfUpsertsLeaveWhatGetThenPutOrAddLeaves) {
  std::mt19937 rng(11);
  const auto stored = RowsOverFewKeys(rng, 4);
  const auto rows = RowsOverFewKeys(rng, 40);
  std::vector<std::vector<std::string>> results;
  for (int way = 0; way < 3; ++way) {
    const std::string path = Path("AMP" + std::to_string(way) + ".dat");
    {
      RecordFile<AMP> amp(name);
      ASSERT_TRUE(amp.Open().ok());
      for (const auto& r : stored) GetThenPutOrAdd(amp, r);
      long long added = 0, updated = 0;
      if (way == 0) {
        for (const auto& r : rows) GetThenPutOrAdd(amp, r);
      } else if (way == 1) {
        for (const auto& r : rows) {
          amp.buffer() = r;
          ASSERT_TRUE(amp.store().Upsert(kReplaced, added, updated).ok());
        }
      } else {
        std::size_t next = 0;
        int steps = 0;
        // Every third step makes no row, as a record passed over does.
        const Status merged = amp.store().Merge(
            kReplaced,
            [&](MergeSink& sink) {
              if (++steps % 3 == 0) return true;
              if (next == rows.size()) return false;
              amp.buffer() = rows[next++];
              return sink.Take(added, updated).ok();
            },
            /*in_stored_order=*/false);
        ASSERT_TRUE(merged.ok()) << merged.reason();
        EXPECT_EQ(rows.size(), next);
      }
      if (way != 0) {
        std::int32_t count = 0;
        ASSERT_TRUE(amp.Records(count).ok());
        EXPECT_EQ(count - static_cast<long long>(stored.size()), added) << way;  // keys are unique: added = grown
        EXPECT_EQ(static_cast<long long>(rows.size()) - added, updated) << way;
      }
    }
    std::vector<std::string> bytes;
    for (const auto& r : ReadRecords<AMP>(path, AMP_LLAVE))
      bytes.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
    results.push_back(bytes);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST_P(KeyedRecordStoreTest, AMergeEndsAtAFailedStepAndAnUpsertRefusesWhatItCannotDo) {
  WriteRecords<AMP>(Path("AMP.dat"), {AmpRow("1", 100)});
  RecordFile<AMP> amp(name);
  ASSERT_TRUE(amp.Open().ok());
  long long added = 0, updated = 0;
  amp.buffer() = AmpRow("2", 5);
  amp.buffer().APELL_NOMB.bytes[0] = '\t';
  EXPECT_EQ("el campo APELL_NOMB contiene un carácter de control (código 9)",
            amp.store().Upsert(kReplaced, added, updated).reason());
  constexpr std::string_view kKeyColumn[] = {"DOCTO_IDENT"};
  amp.buffer() = AmpRow("2", 5);
  EXPECT_EQ("no se puede reemplazar la columna DOCTO_IDENT", amp.store().Upsert(kKeyColumn, added, updated).reason());

  // Two rows in one step are refused, and so is an Upsert beside the
  // merge's sink; the rows before the failed step stay.
  int steps = 0;
  Status second, beside;
  const Status merged = amp.store().Merge(
      kReplaced,
      [&](MergeSink& sink) {
        amp.buffer() = AmpRow(std::to_string(10 + steps), 1);
        if (steps == 0) beside = amp.store().Upsert(kReplaced, added, updated);
        if (!sink.Take(added, updated).ok()) return false;
        if (++steps == 2) {
          amp.buffer() = AmpRow("99", 1);
          second = sink.Take(added, updated);
          return second.ok();
        }
        return true;
      },
      /*in_stored_order=*/true);
  EXPECT_TRUE(merged.ok());
  EXPECT_EQ("una fusión toma una fila por paso, siempre con las mismas columnas", second.reason());
  EXPECT_EQ("ya hay una fusión en curso", beside.reason());
  EXPECT_EQ(2, added);
  std::int32_t count = 0;
  ASSERT_TRUE(amp.Records(count).ok());
  EXPECT_EQ(3, count);

  Path("amv.dat");
  RecordFile<AMV> amv(name);
  ASSERT_TRUE(amv.Open(Access::kCreateNew).ok());
  EXPECT_EQ("la clave del archivo admite valores repetidos", amv.store().Upsert(kReplaced, added, updated).reason());
}

// The comparison's stored order, as its blank-padded key fields order it.
bool InStoredOrder(const AMP& a, const AMP& b) {
  const auto fields = [](const AMP& r) {
    return std::string(reinterpret_cast<const char*>(r.ANO.bytes), sizeof r.ANO.bytes) +
           std::string(reinterpret_cast<const char*>(r.MES.bytes), sizeof r.MES.bytes) +
           std::string(reinterpret_cast<const char*>(r.EMP_SS.bytes), sizeof r.EMP_SS.bytes) +
           std::string(reinterpret_cast<const char*>(r.SUCURSAL.bytes), sizeof r.SUCURSAL.bytes) +
           std::string(reinterpret_cast<const char*>(r.SERVICIO.bytes), sizeof r.SERVICIO.bytes) +
           std::string(reinterpret_cast<const char*>(r.DOCTO_IDENT.bytes), sizeof r.DOCTO_IDENT.bytes);
  };
  return fields(a) < fields(b);
}

// Rows that come in the stored order, with the rows of one key one after
// the other, into an empty comparison and into one that holds rows: the
// merge leaves the rows and the counts of one Upsert after the other.
TEST_P(KeyedRecordStoreTest, AMergeInTheStoredOrderLeavesWhatUpsertsOneAfterTheOtherLeave) {
  std::mt19937 rng(13);
  const auto stored = RowsOverFewKeys(rng, 4);
  auto rows = RowsOverFewKeys(rng, 50);
  std::stable_sort(rows.begin(), rows.end(), InStoredOrder);
  for (const bool empty : {true, false}) {
    std::vector<std::vector<std::string>> results;
    std::vector<std::pair<long long, long long>> counts;
    for (const bool merge : {false, true}) {
      const std::string path = Path(std::string("AMP") + (empty ? "e" : "s") + (merge ? "m" : "u") + ".dat");
      long long added = 0, updated = 0;
      {
        RecordFile<AMP> amp(name);
        ASSERT_TRUE(amp.Open().ok());
        if (!empty)
          for (const auto& r : stored) GetThenPutOrAdd(amp, r);
        ASSERT_TRUE(amp.store().Begin().ok());
        if (!merge) {
          for (const auto& r : rows) {
            amp.buffer() = r;
            ASSERT_TRUE(amp.store().Upsert(kReplaced, added, updated).ok());
          }
        } else {
          const Status merged = MergeInKeyOrder(amp, rows, kReplaced, added, updated);
          ASSERT_TRUE(merged.ok()) << merged.reason();
        }
        ASSERT_TRUE(amp.store().Commit().ok());
      }
      counts.emplace_back(added, updated);
      std::vector<std::string> bytes;
      for (const auto& r : ReadRecords<AMP>(path, AMP_LLAVE))
        bytes.emplace_back(reinterpret_cast<const char*>(&r), sizeof r);
      results.push_back(bytes);
    }
    EXPECT_EQ(results[0], results[1]) << (empty ? "into an empty comparison" : "into one with rows");
    EXPECT_EQ(counts[0], counts[1]) << (empty ? "into an empty comparison" : "into one with rows");
    EXPECT_LT(counts[1].first, static_cast<long long>(rows.size()));  // keys did repeat
  }
}

}  // namespace
}  // namespace records
