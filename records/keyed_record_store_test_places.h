// What the keyed record store's tests share: the two kinds of place a test
// keeps its files in, the fixtures over them, and a few records and merges.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/layouts/latin1.h"
#include "records/record_file.h"
#include "tests/support/record_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace records::store_test {

using testsupport::ReadRecords;
using testsupport::SetPacked;
using testsupport::WriteRecords;

// Where a test keeps its record files: a directory of SQLite files, or a
// place on the test run's PostgreSQL server.
enum class Backend { kFiles, kServer };

inline void PrintTo(Backend backend, std::ostream* os) { *os << (backend == Backend::kFiles ? "files" : "server"); }

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kFiles ? "Files" : "Server";
}

// One Merge whose steps each hand the sink the next of `rows`, which come in the
// stored key's order, told how many there are.
inline Status MergeInKeyOrder(RecordFile<AMP>& amp, const std::vector<AMP>& rows,
                              std::span<const std::string_view> replaced, long long& added, long long& updated) {
  std::size_t next = 0;
  return amp.store().Merge(
      replaced,
      [&](MergeSink& sink) {
        if (next == rows.size()) return false;
        amp.buffer() = rows[next++];
        return sink.Take(added, updated).ok();
      },
      /*in_stored_order=*/true, static_cast<std::int64_t>(rows.size()));
}

// The file a test opens: its name variable names `path`.
inline std::string Named(FileNameVariable& name, const std::string& path) {
  name.Assign(path);
  return path;
}

// A fresh place of one kind or the other for one test.
class Place {
 public:
  explicit Place(Backend backend) {
    if (backend == Backend::kFiles) dir_ = std::make_unique<testsupport::TempDir>();
    else server_ = std::make_unique<testsupport::ServerPlace>();
  }
  std::string file(const std::string& name) const { return dir_ ? dir_->file(name) : server_->file(name); }
  // A server file's table, quoted for SQL typed by hand.
  std::string table(const std::string& name) const { return server_->table(name); }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
  std::unique_ptr<testsupport::ServerPlace> server_;
};

// The cases that hold for every backend.
class KeyedRecordStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  Place place{GetParam()};
  FileNameVariable name{};
  bool on_server() const { return GetParam() == Backend::kServer; }

  std::string Path(const std::string& file) { return Named(name, place.file(file)); }
};

// The cases that only files have: the file system and the SQLite shell.
class KeyedRecordStoreFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  FileNameVariable name{};

  std::string Path(const std::string& file) { return Named(name, dir.file(file)); }
};

// The cases that only a server has: its catalog, its tables and its names.
class KeyedRecordStoreServerTest : public ::testing::Test {
 protected:
  testsupport::ServerPlace place;
  FileNameVariable name{};

  std::string Path(const std::string& file) { return Named(name, place.file(file)); }
  // The schema-qualified table of a file, quoted for SQL typed by hand.
  std::string Table(const std::string& file) const { return "\"" + place.schema() + "\".\"" + file + "\""; }
};

inline AMP AmpRow(std::string_view docto, double ibc_n) {
  AMP r = testsupport::ClearedWithKey<AMP>("200403", docto);
  r.APELL_NOMB = *Utf8ToLatin1("NÚÑEZ PEÑA MARÍA");
  SetPacked(r.IBC_N, ibc_n);
  SetPacked(r.TARIFA_N, 0.522);
  r.DIAS_COT_N = 30;
  return r;
}

inline std::string Pick(std::mt19937& rng, std::initializer_list<const char*> options) {
  std::vector<const char*> v(options);
  return *Utf8ToLatin1(v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]);
}

// The comparison fields that the merges' Upserts replace.
inline constexpr std::string_view kReplaced[] = {"APELL_NOMB", "IBC_N", "DIAS_COT_N"};

}  // namespace records::store_test
