/*
 * Reads and changes record files on a server, where a file is a table plus a row in
 * ampgen.record_files that names its place and layout. Lookups share one query, whose rows become
 * CatalogEntry values, and treat a missing catalog as having no files. Changes touch the table and
 * its row inside one transaction, so that neither survives without the other if a step fails. The
 * cleanup works on its caller's connection; the other server calls open their own, which closes
 * when they return.
 */
#include "records/postgres/catalog.h"

#include <cstdlib>
#include <cstring>

#include "records/postgres/connection.h"
#include "records/store_errors.h"
#include "records/temporary_files.h"

namespace records {
namespace {

// Catalog rows with the table's size and the role's rights. A catalog that
// is not there yet lists nothing.
constexpr const char* kEntries =
    "SELECT r.file, r.layout, extract(epoch FROM r.modified)::bigint, "
    "coalesce(pg_total_relation_size(to_regclass(format('%I.%I', r.place, r.file))), 0), "
    "coalesce(has_table_privilege(to_regclass(format('%I.%I', r.place, r.file)), 'INSERT') AND "
    "has_table_privilege(to_regclass(format('%I.%I', r.place, r.file)), 'UPDATE'), false) "
    "FROM ampgen.record_files r WHERE r.place = $1";

// Reads columns by position, so it must stay in step with the select list of kEntries. Numbers and
// booleans arrive as text: "t" is true.
CatalogEntry EntryOf(const ServerConnection::Result& r, int row) {
  return {r.value(row, 0), r.value(row, 1), std::strtoll(r.value(row, 2), nullptr, 10),
          std::strtoll(r.value(row, 3), nullptr, 10), std::strcmp(r.value(row, 4), "t") == 0};
}

}  // namespace

bool NoCatalogYet(const ServerConnection::Result& r) {
  return r.failure() == ServerFailure::kTableMissing || r.failure() == ServerFailure::kSchemaMissing;
}

Status ReachServer(const ServerName& place) {
  ServerConnection server;
  return server.Connect(place.connection);
}

Status ListServerPlace(const ServerName& place, std::vector<CatalogEntry>& entries) {
  // Cleared before connecting, so a failure leaves an empty list rather than stale entries.
  entries.clear();
  ServerConnection server;
  if (Status s = server.Connect(place.connection); !s.ok()) return s;
  TextParameters params{place.place};
  auto r = server.Run(kEntries, params);
  if (!r.ok()) return NoCatalogYet(r) ? Status::Ok() : r.status();
  for (int i = 0; i < r.rows(); ++i) entries.push_back(EntryOf(r, i));
  return Status::Ok();
}

Status FindServerFile(const ServerName& name, CatalogEntry& entry, bool& found, bool& table_taken) {
  found = table_taken = false;
  ServerConnection server;
  if (Status s = server.Connect(name.connection); !s.ok()) return s;
  TextParameters params{name.place, name.file};
  // The extra condition can be appended because kEntries ends inside its WHERE clause.
  auto r = server.Run(std::string(kEntries) + " AND r.file = $2", params);
  if (!r.ok() && !NoCatalogYet(r)) return r.status();
  if (r.ok() && r.rows() > 0) {
    found = true;
    entry = EntryOf(r, 0);
  }
  // Needs no catalog, so it also runs when the first query failed for want of one; with no
  // transaction open, that failure does not affect it. It is also true for a record file's own
  // table.
  auto t = server.Run("SELECT to_regclass(format('%I.%I', $1::text, $2::text)) IS NOT NULL", params);
  if (!t.ok()) return t.status();
  table_taken = std::strcmp(t.value(0, 0), "t") == 0;
  return Status::Ok();
}

// Both names must share a connection and place: the connection and schema come from `to`, and
// RENAME leaves a table in its schema. Each step runs only while `status` is ok, so the first
// failure skips the rest.
Status MoveServerFile(const ServerName& from, const ServerName& to, bool replace) {
  ServerConnection server;
  if (Status s = server.Connect(to.connection); !s.ok()) return s;
  const std::string schema = server.Identifier(to.place);
  Status status = server.Exec("BEGIN");
  // The target's catalog row, when there is one, is locked like a writer's.
  TextParameters target{to.place, to.file};
  ServerConnection::Result existing;
  if (status.ok()) {
    existing = server.Run("SELECT id FROM ampgen.record_files WHERE place = $1 AND file = $2 FOR UPDATE", target);
    status = existing.status();
  }
  if (status.ok()) {
    TextParameters table{to.place, to.file};
    auto taken = server.Run("SELECT to_regclass(format('%I.%I', $1::text, $2::text)) IS NOT NULL", table);
    status = taken.status();
    const bool there = status.ok() && std::strcmp(taken.value(0, 0), "t") == 0;
    // A table without a catalog row is not a record file, so it is refused even when `replace` is
    // true.
    if (status.ok() && there && existing.rows() == 0)
      status = Status::Error(ES_("ya hay una tabla con ese nombre que no es un archivo de registros"));
    if (status.ok() && there && !replace) status = errors::AlreadyExists();
    if (status.ok() && there) {
      // The old table and row go first to free the name; a rollback brings both back.
      status = server.Exec("DROP TABLE " + schema + "." + server.Identifier(to.file));
      if (status.ok())
        status = server.Run("DELETE FROM ampgen.record_files WHERE place = $1 AND file = $2", target).status();
    }
  }
  if (status.ok())
    status = server.Exec("ALTER TABLE " + schema + "." + server.Identifier(from.file) + " RENAME TO " +
                         server.Identifier(to.file));
  if (status.ok()) {
    TextParameters rename{to.file, from.place, from.file};
    status =
        server.Run("UPDATE ampgen.record_files SET file = $1, modified = now() WHERE place = $2 AND file = $3", rename)
            .status();
  }
  if (status.ok()) return server.Commit();
  // The rollback's own outcome is dropped so that the caller gets the first error.
  server.Exec("ROLLBACK").Ignore();
  return status;
}

void ClearAbandonedServerFiles(ServerConnection& server, const std::string& place) {
  TextParameters params{place, std::string(kTemporaryPrefix)};
  // Only this role's plain tables: what another put under such a name is
  // not this run's to remove.
  auto left = server.Run(
      "SELECT r.id, r.file FROM ampgen.record_files r JOIN pg_class c "
      "ON c.oid = to_regclass(format('%I.%I', r.place, r.file)) WHERE r.place = $1 "
      "AND left(r.file, length($2)) = $2 AND c.relkind = 'r' AND c.relowner = "
      "(SELECT oid FROM pg_roles WHERE rolname = current_user)",
      params);
  if (!left.ok()) return;  // no catalog yet, or nothing it may see
  for (int i = 0; i < left.rows(); ++i) {
    // A leftover that someone reads is left for a later run rather than hold this one up.
    if (!server.Exec("BEGIN").ok() || !server.Exec("SET LOCAL lock_timeout = 100").ok()) return;
    // The two-key lock takes integers: the class, 0x414D5047, is 1095585863 and fits in 32 bits.
    TextParameters lock{std::to_string(kWriterLockClass), left.value(i, 0)};
    // Does not wait: "f" means a run still holds the file, which is then skipped. The lock lasts
    // until the transaction ends, covering both the drop and the delete.
    auto free = server.Run("SELECT pg_try_advisory_xact_lock($1::integer, $2::integer)", lock);
    Status status = free.status();
    if (status.ok() && std::strcmp(free.value(0, 0), "t") == 0) {
      status = server.Exec("DROP TABLE " + server.Identifier(place) + "." + server.Identifier(left.value(i, 1)));
      TextParameters id{left.value(i, 0)};
      if (status.ok()) status = server.Run("DELETE FROM ampgen.record_files WHERE id = $1::bigint", id).status();
    }
    // A skipped file commits an empty transaction. A failure undoes this leftover alone, and the
    // loop goes on to the next.
    if (!status.ok() || !server.Commit().ok()) server.Exec("ROLLBACK").Ignore();
  }
}

}  // namespace records
