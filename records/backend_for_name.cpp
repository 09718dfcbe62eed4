/*
 * Chooses the store by name alone: what IsServerName does not accept counts as a SQLite path.
 */
#include "records/backend_for_name.h"

#include "records/postgres/backend.h"
#include "records/postgres/name.h"
#include "records/sqlite/backend.h"
#include "records/store_backend.h"

namespace records {

BackendKind BackendForName(std::string_view name) {
  return IsServerName(name) ? BackendKind::kPostgresServer : BackendKind::kSqliteFile;
}

std::unique_ptr<StoreBackend> MakeStoreBackend(const RecordLayout& layout, const RecordCodec& codec,
                                               std::string_view name) {
  // Asking BackendForName keeps the backend made here in step with what IsOnServer says of the
  // name.
  if (BackendForName(name) == BackendKind::kPostgresServer) return MakePostgresBackend(layout, codec);
  return MakeSqliteBackend(layout, codec);
}

}  // namespace records
