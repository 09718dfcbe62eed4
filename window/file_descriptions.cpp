/*
 * Reads the format and record count of the listed files on a background thread. Describe puts a
 * new Reading in place and starts its thread, which fills in the descriptions one at a time; Of
 * looks one up under the same mutex. A Reading replaced before its end stays in readers_ beside
 * its thread, so that a slow file holds up neither the caller nor the new reading.
 */
#include "window/file_descriptions.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "records/data_place.h"
#include "records/layouts/amn_record.h"
#include "records/layouts/amp_record.h"
#include "records/layouts/amv_record.h"
#include "records/store_errors.h"

namespace ampgen {

std::string DescribeFile(const std::string& name) {
  const records::RecordLayout* layout = nullptr;
  std::int32_t count = 0;
  const records::Status status = records::LayoutAndCountOfFile(name, layout, count);
  const std::string n = std::to_string(count);
  if (status.ok() && layout == &records::kAmnLayout)
    return "Formato actual, " + n + (count == 1 ? " registro" : " registros");
  if (status.ok() && layout == &records::kAmvLayout)
    return "Formato anterior, " + n + (count == 1 ? " registro" : " registros");
  if (status.ok()) return "Archivo de comparación, " + n + (count == 1 ? " fila" : " filas");
  const std::string& reason = status.reason();
  if (status.Is(records::Status::Kind::kNotRecordFile)) return reason;
  // What the entry is, rather than a failure to read it.
  if (status.Is(records::Status::Kind::kNotPlainFile))
    return std::string(records::errors::kNotARecordFile) + ": " + reason;
  return "No se pudo leer: " + reason;
}

FileDescriptions::~FileDescriptions() {
  // All are told to stop before the first join, so that they wind down together.
  for (auto& [reading, reader] : readers_) reader.request_stop();
  readers_.clear();  // each thread joined
}

void FileDescriptions::Describe(std::vector<std::string> names) {
  for (auto& [reading, reader] : readers_) reader.request_stop();
  // Those over are joined at once; the others, by a later call or the end.
  std::erase_if(readers_, [](const auto& r) { return r.first->over.load(); });
  current_ = std::make_shared<Reading>();
  current_->descriptions.resize(names.size());
  current_->names = std::move(names);
  // A plain reference is enough: the pointer stored beside the thread keeps the Reading alive.
  Reading& reading = *current_;
  readers_.emplace_back(current_, std::jthread([&reading](const std::stop_token& stop) { Read(stop, reading); }));
}

std::optional<std::string> FileDescriptions::Of(std::size_t position) const {
  if (current_ == nullptr) return std::nullopt;
  std::lock_guard lock(current_->mutex);
  if (position >= current_->descriptions.size()) return std::nullopt;
  return current_->descriptions[position];
}

void FileDescriptions::Read(const std::stop_token& stop, Reading& reading) {
  for (std::size_t i = 0; i < reading.names.size() && !stop.stop_requested(); ++i) {
    // Read before the lock is taken, so that Of does not wait for the file.
    std::string description = DescribeFile(reading.names[i]);
    std::lock_guard lock(reading.mutex);
    reading.descriptions[i] = std::move(description);
  }
  // Set last: Describe joins a thread marked over, which has next to nothing left to do.
  reading.over = true;
}

}  // namespace ampgen
