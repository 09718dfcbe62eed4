#include "records/store_backend.h"

#include <atomic>

#include "records/postgres_backend.h"
#include "records/server_name.h"
#include "records/sqlite_backend.h"

namespace records {
namespace {

std::atomic<int> g_busy_timeout_ms{10000};

}  // namespace

Status StoreBackend::InsertAll(RowFeed& feed) {
  while (feed.Next()) {
    std::int64_t seq = 0;
    if (Status status = Insert(feed.row(), seq); !status.ok()) return status;
  }
  return Status::Ok();
}

void StoreBackend::SetBusyTimeout(int milliseconds) { g_busy_timeout_ms.store(milliseconds); }
int StoreBackend::BusyTimeout() { return g_busy_timeout_ms.load(); }

std::unique_ptr<StoreBackend> MakeStoreBackend(const RecordLayout& layout, const RecordCodec& codec,
                                               std::string_view name) {
  if (IsServerName(name)) return MakePostgresBackend(layout, codec);
  return MakeSqliteBackend(layout, codec);
}

}  // namespace records
