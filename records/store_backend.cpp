#include "records/store_backend.h"

#include <atomic>

#include "records/postgres/backend.h"
#include "records/postgres/name.h"
#include "records/sqlite_backend.h"

namespace records {
namespace {

std::atomic<int> g_busy_timeout_ms{10000};

}  // namespace

void StoreBackend::SetBusyTimeout(int milliseconds) { g_busy_timeout_ms.store(milliseconds); }
int StoreBackend::BusyTimeout() { return g_busy_timeout_ms.load(); }

std::unique_ptr<StoreBackend> MakeStoreBackend(const RecordLayout& layout, const RecordCodec& codec,
                                               std::string_view name) {
  if (IsServerName(name)) return MakePostgresBackend(layout, codec);
  return MakeSqliteBackend(layout, codec);
}

}  // namespace records
