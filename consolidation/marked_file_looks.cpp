#include "consolidation/marked_file_looks.h"

#include <algorithm>
#include <chrono>

#include "records/backend_for_name.h"
#include "records/file_names.h"
#include "records/keyed_record_store.h"
#include "records/layouts/known_layouts.h"

namespace ampgen {
namespace {

using Clock = std::chrono::steady_clock;

// One attempt's wait for a lock: short, so that stopping is felt at once.
constexpr int kAttemptMs = 200;

std::string BaseName(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// One look into the file, opening it read-only in each layout in turn, as
// the data place finds a file's layout; true when it is over, false when
// another program held the file through the whole attempt, which may be
// tried again. Each opening waits `attempt_ms` for a lock.
bool LookOnce(FileLook& look, int attempt_ms) {
  look.layout = nullptr;
  bool held = false;
  for (const records::RecordLayout* candidate : records::kKnownLayouts) {
    records::FileNameVariable name{};
    name.Assign(look.name);
    std::vector<std::byte> buffer(candidate->record_size);
    records::KeyedRecordStore store(*candidate, name, buffer);
    store.SetOptions({.lock_wait_ms = attempt_ms});
    records::Status opened = store.Open(records::Access::kReadOnly);
    if (opened.ok()) {
      look.layout = candidate;
      look.failure = opened;
      return true;
    }
    held = held || opened.Is(records::Status::Kind::kBusy);
    // The reason told is the comparison layout's, as the data place tells it.
    if (candidate == records::kKnownLayouts[0]) look.failure = opened;
  }
  return !held || records::IsOnServer(look.name);
}

}  // namespace

std::string WaitingFor(const std::string& name) {
  return "Esperando a que otro programa libere " + BaseName(name) + "…";
}

void LookIntoFiles(toolkit::Toolkit& tk, std::vector<FileLook>& looks, int limit_ms) {
  if (looks.empty()) return;
  const int attempt_ms = std::clamp(limit_ms, 0, kAttemptMs);
  tk.RunWaiting("&Dejar de esperar", [&](toolkit::WaitReport& report) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    for (FileLook& look : looks) {
      while (!LookOnce(look, attempt_ms)) {
        if (report.StopAsked() || Clock::now() >= deadline) {
          look.held = true;
          break;
        }
        report.Waiting(WaitingFor(look.name));
      }
      report.Waiting({});
    }
  });
}

}  // namespace ampgen
