// What the catalog of record files on a server tells (backend.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/postgres/connection.h"
#include "records/postgres/name.h"
#include "records/status.h"

namespace records {

// The class of the advisory locks that a writer of a record file holds for
// its transaction, with the file's catalog id as the object: "AMPG".
inline constexpr std::int64_t kWriterLockClass = 0x414D5047;

struct CatalogEntry {
  std::string file;
  std::string layout;
  std::int64_t modified = 0;  // seconds since the epoch
  std::int64_t size = 0;      // bytes, as the server reports them
  bool writable = false;      // the role may write it
};

// Whether the statement failed for want of a catalog: nothing has ever been
// stored in the database.
bool NoCatalogYet(const ServerConnection::Result& r);

// The record files of the name's place.
Status ListServerPlace(const ServerName& place, std::vector<CatalogEntry>& entries);
// Whether the server answers.
Status ReachServer(const ServerName& place);
// The catalog's entry of the name's file; `found` false when there is none.
Status FindServerFile(const ServerName& name, CatalogEntry& entry, bool& found, bool& table_taken);
// Renames a record file of a place, as MoveRecordFile says.
Status MoveServerFile(const ServerName& from, const ServerName& to, bool replace);
// Removes, through `server`, the place's new record files still under their
// temporary names (temporary_files.h) that killed runs left behind: those of
// this role that no run holds. A run holds its new file's writer lock from
// the transaction that makes the file until it has renamed it.
void ClearAbandonedServerFiles(ServerConnection& server, const std::string& place);

}  // namespace records
