// Which kind of store keeps the record files of a name. A path names SQLite
// files in a directory; a server name (postgres/name.h) names tables on a
// PostgreSQL server. This is the one place that tells them apart, and the
// one place that knows both backends: it makes the store's backend
// (MakeStoreBackend, store_backend.h).
#pragma once

#include <string_view>

namespace records {

enum class BackendKind { kSqliteFile, kPostgresServer };

BackendKind BackendForName(std::string_view name);

// Whether the name is a file's or place's on a PostgreSQL server.
inline bool IsOnServer(std::string_view name) { return BackendForName(name) == BackendKind::kPostgresServer; }

}  // namespace records
