#include "records/backend_for_name.h"

#include "records/store_backend.h"
#include "records/postgres/backend.h"
#include "records/postgres/name.h"
#include "records/sqlite/backend.h"

namespace records {

BackendKind BackendForName(std::string_view name) {
  return IsServerName(name) ? BackendKind::kPostgresServer : BackendKind::kSqliteFile;
}

std::unique_ptr<StoreBackend> MakeStoreBackend(const RecordLayout& layout, const RecordCodec& codec,
                                               std::string_view name) {
  switch (BackendForName(name)) {
    case BackendKind::kPostgresServer:
      return MakePostgresBackend(layout, codec);
    case BackendKind::kSqliteFile:
      break;
  }
  return MakeSqliteBackend(layout, codec);
}

}  // namespace records
