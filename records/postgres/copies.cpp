// The copy that emptying keeps of a file on a server, and two files of a
// place swapped, each in one transaction with the catalog: a reader at any
// moment finds both files as they were, or both as they are after.
//
// The rows move, the tables stay: a file's table keeps its rights and
// whatever else hangs on it whichever rows it holds.
#include <cstring>

#include "records/postgres/backend_class.h"
#include "records/postgres/catalog.h"
#include "records/store_errors.h"

namespace records::postgres {
namespace {

constexpr std::string_view kTableTaken =
    "ya hay en el lugar una tabla con ese nombre que no es un archivo de registros";
constexpr std::string_view kHeldByRun = "está bloqueado por otro proceso (otra consolidación lo está usando)";

}  // namespace

// Locks the catalog rows of the place's files `files` for this transaction
// and finds their ids; 0 for a file the catalog does not hold.
Status PostgresBackend::LockEntries(std::initializer_list<std::string> files, std::vector<std::int64_t>& ids) {
  ids.clear();
  for (const auto& file : files) {
    TextParameters entry{name_.place, file};
    auto r = server_.Run("SELECT id FROM ampgen.record_files WHERE place = $1 AND file = $2 FOR UPDATE", entry);
    if (!r.ok()) return r.status();
    ids.push_back(r.rows() == 0 ? 0 : std::strtoll(r.value(0, 0), nullptr, 10));
    if (r.rows() != 0) continue;
    TextParameters table{name_.place, file};
    auto taken = server_.Run("SELECT to_regclass(format('%I.%I', $1::text, $2::text)) IS NOT NULL", table);
    if (!taken.ok()) return taken.status();
    if (std::strcmp(taken.value(0, 0), "t") == 0) return Status::Error(std::string(kTableTaken));
  }
  return Status::Ok();
}

// Refuses a file that a writer holds at this moment: a run is merging into it.
Status PostgresBackend::NoWriterHolds(std::int64_t id) {
  params_.Reset();
  params_.Add(static_cast<std::int64_t>(kWriterLockClass));
  params_.Add(id);
  auto tried = server_.Run("SELECT pg_try_advisory_xact_lock($1::integer, $2::integer)", params_);
  if (!tried.ok()) return tried.status();
  if (std::strcmp(tried.value(0, 0), "t") != 0) return Status::Error(std::string(kHeldByRun));
  return Status::Ok();
}

Status PostgresBackend::EmptyKeeping(const std::string& name, const std::string& copy) {
  ServerName copy_name;
  if (Status s = ParseServerName(copy, copy_name); !s.ok()) return s;
  if (Status s = Connect(name); !s.ok()) return s;
  const std::string copy_table = server_.Identifier(name_.place) + "." + server_.Identifier(copy_name.file);
  std::vector<std::int64_t> ids;
  Status status = server_.Exec("BEGIN");
  // The copy is a new table of the role's, a record file only in its own place.
  if (status.ok()) status = CheckOwnsPlace();
  if (status.ok()) status = LockEntries({name_.file, copy_name.file}, ids);
  if (status.ok() && ids[0] == 0) status = errors::Absent();
  if (status.ok() && ids[1] != 0) {
    status = server_.Exec("DROP TABLE " + copy_table);
    TextParameters entry{name_.place, copy_name.file};
    if (status.ok())
      status = server_.Run("DELETE FROM ampgen.record_files WHERE place = $1 AND file = $2", entry).status();
  }
  if (status.ok()) status = server_.Exec(TableStatement(copy_table, /*with_key=*/true));
  for (const auto& statement : KeyStatements(copy_table, /*with_stored_key=*/false))
    if (status.ok()) status = server_.Exec(statement);
  if (status.ok())
    status = server_.Exec("INSERT INTO " + copy_table + " (" + AllColumns(layout_) + ") SELECT " + AllColumns(layout_) +
                          " FROM " + table_);
  if (status.ok()) {
    TextParameters entry{name_.place, name_.file, copy_name.file};
    status = server_
                 .Run(
                     "INSERT INTO ampgen.record_files (place, file, layout, format_version) "
                     "SELECT place, $3, layout, format_version FROM ampgen.record_files WHERE place = $1 AND file = $2",
                     entry)
                 .status();
  }
  if (status.ok()) status = server_.Exec("TRUNCATE " + table_);
  if (status.ok()) {
    TextParameters entry{name_.place, name_.file};
    status = server_
                 .Run("UPDATE ampgen.record_files SET created = now(), modified = now() WHERE place = $1 AND file = $2",
                      entry)
                 .status();
  }
  if (status.ok()) status = server_.Commit();
  server_.Disconnect();  // a transaction that failed is rolled back
  return status;
}

Status PostgresBackend::Exchange(const std::string& name, const std::string& other) {
  ServerName other_name;
  if (Status s = ParseServerName(other, other_name); !s.ok()) return s;
  if (Status s = Connect(name); !s.ok()) return s;
  const std::string other_table = server_.Identifier(name_.place) + "." + server_.Identifier(other_name.file);
  const std::string columns = AllColumns(layout_);
  std::vector<std::int64_t> ids;
  Status status = server_.Exec("BEGIN");
  if (status.ok()) status = LockEntries({name_.file, other_name.file}, ids);
  if (status.ok() && ids[1] == 0) status = errors::Absent();
  for (const std::int64_t id : ids)
    if (status.ok() && id != 0) status = NoWriterHolds(id);
  if (status.ok() && ids[0] != 0) {
    // Through a table of this transaction's own: the rows of each go to the other.
    const std::vector<std::string> steps = {
        "CREATE TEMPORARY TABLE ampgen_swap ON COMMIT DROP AS SELECT " + columns + " FROM " + table_,
        "TRUNCATE " + table_,
        "INSERT INTO " + table_ + " (" + columns + ") SELECT " + columns + " FROM " + other_table,
        "TRUNCATE " + other_table,
        "INSERT INTO " + other_table + " (" + columns + ") SELECT " + columns + " FROM ampgen_swap",
    };
    for (const auto& step : steps)
      if (status.ok()) status = server_.Exec(step);
    TextParameters entries{name_.place, name_.file, other_name.file};
    if (status.ok())
      status =
          server_.Run("UPDATE ampgen.record_files SET modified = now() WHERE place = $1 AND file IN ($2, $3)", entries)
              .status();
  } else if (status.ok()) {
    status = server_.Exec("ALTER TABLE " + other_table + " RENAME TO " + server_.Identifier(name_.file));
    TextParameters entry{name_.file, name_.place, other_name.file};
    if (status.ok())
      status =
          server_
              .Run("UPDATE ampgen.record_files SET file = $1, modified = now() WHERE place = $2 AND file = $3", entry)
              .status();
  }
  if (status.ok()) status = server_.Commit();
  server_.Disconnect();
  return status;
}

}  // namespace records::postgres
