// What each listed file holds ("Formato actual, 15 registros"), read on a
// thread of its own, so that listing a directory of many files never waits
// for them: the window's list asks for a description as its tooltip, and
// has one once the file has been read.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ampgen {

// A file's description: its format and count of records, or why it is no
// record file.
std::string DescribeFile(const std::string& name);

class FileDescriptions {
 public:
  FileDescriptions() = default;
  // Stops the readings, waiting for the file in hand.
  ~FileDescriptions();
  FileDescriptions(const FileDescriptions&) = delete;
  FileDescriptions& operator=(const FileDescriptions&) = delete;

  // Starts reading these files, by their whole names, in place of any
  // reading before; it returns at once.
  void Describe(std::vector<std::string> names);
  // The description of the file at that position of the names; nothing
  // until it has been read.
  std::optional<std::string> Of(std::size_t position) const;

 private:
  struct Reading {
    std::vector<std::string> names;
    mutable std::mutex mutex;
    std::vector<std::optional<std::string>> descriptions;
    std::atomic<bool> over{false};
  };
  static void Read(const std::stop_token& stop, Reading& reading);

  std::shared_ptr<Reading> current_;
  // Readings replaced before they were over, each stopping after its file in hand.
  std::vector<std::pair<std::shared_ptr<Reading>, std::jthread>> readers_;
};

}  // namespace ampgen
