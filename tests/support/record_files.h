// Writing and reading whole record files through the store, for tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_file.h"

namespace testsupport {

template <class Record>
Record Cleared() {
  records::FileNameVariable unused{};
  records::RecordFile<Record> file(unused);
  file.Clear();
  return file.buffer();
}

// A cleared record of the current format or of the comparison file, with
// the period ("YYYYMM") and the identity document given under the company,
// branch and service that the tests share.
template <class Record>
Record ClearedWithKey(std::string_view period, std::string_view docto) {
  auto r = Cleared<Record>();
  r.ANO = period.substr(0, 4);
  r.MES = period.substr(4, 2);
  r.EMP_SS = "01";
  r.SUCURSAL = "002";
  r.SERVICIO = "10";
  r.DOCTO_IDENT = docto;
  return r;
}

// Creates a new record file holding the records, in the order given.
template <class Record>
void WriteRecords(const std::string& path, const std::vector<Record>& rows) {
  records::FileNameVariable name{};
  name.Assign(path);
  records::RecordFile<Record> file(name);
  auto status = file.Open(records::Access::kCreateNew);
  if (!status.ok()) throw std::runtime_error(path + ": " + status.reason());
  if (!file.Begin().ok()) throw std::runtime_error("begin");
  for (const auto& r : rows) {
    file.buffer() = r;
    status = file.Add();
    if (!status.ok()) throw std::runtime_error(path + ": " + status.reason());
  }
  if (!file.Commit().ok()) throw std::runtime_error("commit");
  file.Close();
}

// Every record of the file in the order of the key.
template <class Record>
std::vector<Record> ReadRecords(const std::string& path, records::Key<Record> key,
                                records::Access access = records::Access::kReadOnly) {
  records::FileNameVariable name{};
  name.Assign(path);
  records::RecordFile<Record> file(name);
  auto status = file.Open(access);
  if (!status.ok()) throw std::runtime_error(path + ": " + status.reason());
  std::vector<Record> out;
  file.Clear(records::ClearMode::kLowest);
  if (!file.Set(key).ok()) throw std::runtime_error("set");
  while ((status = file.Next()).ok()) out.push_back(file.buffer());
  if (status.code() != records::Status::Code::kEndOfFile) throw std::runtime_error(path + ": " + status.reason());
  return out;
}

// A packed field set from a value, for building records in tests.
template <std::size_t B, int P>
void SetPacked(records::Packed<B, P>& field, double value) {
  if (!records::RealToPacked<B, P>(value, field)) throw std::runtime_error("value does not fit");
}

}  // namespace testsupport
