#include "records/postgres/backend.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/phrase.h"
#include "records/layouts/known_layouts.h"
#include "records/postgres/backend_class.h"
#include "records/postgres/catalog.h"
#include "records/postgres/row_checks.h"
#include "records/store_errors.h"

namespace records {
namespace postgres {

Status PostgresBackend::Connect(const std::string& name) {
  if (Status s = ParseServerName(name, name_); !s.ok()) return s;
  if (name_.file.empty()) return Status::Failure(Status::Kind::kNotPlainFile, std::string(errors::kIsDirectory));
  if (Status s = server_.Connect(name_.connection, BusyTimeout()); !s.ok()) return s;
  table_ = server_.Identifier(name_.place) + "." + server_.Identifier(name_.file);
  return Status::Ok();
}

Status PostgresBackend::FindInCatalog(bool& exists, std::string& layout, int& version) {
  exists = false;
  ParametersPlaceAndFile();
  auto r =
      server_.Run("SELECT id, layout, format_version FROM ampgen.record_files WHERE place = $1 AND file = $2", params_);
  if (!r.ok()) {
    // No catalog yet: nothing has ever been stored in this database.
    if (NoCatalogYet(r)) return Status::Ok();
    return r.status();
  }
  if (r.rows() == 0) return Status::Ok();
  exists = true;
  file_id_ = std::strtoll(r.value(0, 0), nullptr, 10);
  layout = r.value(0, 1);
  version = std::atoi(r.value(0, 2));
  return Status::Ok();
}

Status PostgresBackend::Open(const std::string& name, Access access) {
  if (access == Access::kLayoutDefault && !layout_.created_when_absent) access = Access::kReadOnly;
  other_layout_ = nullptr;
  if (Status s = Connect(name); !s.ok()) return s;
  writable_ = access != Access::kReadOnly;

  bool exists = false;
  std::string layout;
  int version = 0;
  Status status = FindInCatalog(exists, layout, version);
  if (status.ok() && exists && access == Access::kCreateNew) status = errors::AlreadyExists();
  // Every run that writes into the place clears what killed runs left there.
  if (status.ok() && writable_) ClearAbandonedServerFiles(server_, name_.place);
  if (status.ok() && !exists) status = CheckPlaceThere(/*creating=*/access != Access::kReadOnly);
  if (status.ok() && !exists) {
    if (access == Access::kReadOnly) {
      status = errors::Absent();
    } else {
      status = Create(/*keys_later=*/access == Access::kCreateNew);
      made_here_ = status.ok() && access == Access::kCreateNew;
      keys_pending_ = made_here_;
      if (status.ok()) status = FindInCatalog(exists, layout, version);
      if (status.ok() && !exists) status = errors::Absent();
    }
  }
  if (status.ok() && version > kFormatVersion) status = Status::Error(std::string(errors::kNewerVersion));
  if (status.ok()) status = CheckRelation();
  if (status.ok() && layout != layout_.name) {
    status = errors::NotRecordFile(errors::kNotARecordFile);
    for (const auto* other : kKnownLayouts) {
      if (other->name != layout) continue;
      status = Status::Error(errors::OtherLayout(*other, layout_));
      other_layout_ = other;
    }
  }
  if (status.ok()) status = CheckColumns();
  if (status.ok() && writable_) {
    ParametersPlaceAndFile();
    auto r = server_.Run(
        "SELECT has_table_privilege(format('%I.%I', $1::text, $2::text), 'INSERT') AND "
        "has_table_privilege(format('%I.%I', $1::text, $2::text), 'UPDATE') AND "
        "has_table_privilege('ampgen.record_files', 'UPDATE')",
        params_);
    if (!r.ok()) status = r.status();
    else if (std::strcmp(r.value(0, 0), "t") != 0)
      status = Status::Error(ES_("no se puede escribir en él (permiso denegado)"));
  }
  // A file open only for reading shows one committed state from its open
  // to its close, as a file on disk does: every reading and count of it
  // sees the same rows, whatever writers commit meanwhile.
  if (status.ok() && !writable_) {
    status = server_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    open_snapshot_ = status.ok();
  }
  if (!status.ok()) {
    Close();
    return status;
  }
  return Status::Ok();
}

// Sets the file's modification time, inside the transaction in hand or as a
// statement of its own.
Status PostgresBackend::Touch() {
  params_.Reset();
  params_.Add(file_id_);
  Status s = server_.Run("UPDATE ampgen.record_files SET modified = now() WHERE id = $1", params_).status();
  if (s.ok()) changed_ = false;
  return s;
}

void PostgresBackend::Close() {
  EndScan();
  pending_.clear();  // never committed: rolled back with the transaction
  copying_ = false;
  added_counts_.Clear();
  made_here_ = false;
  keys_pending_ = false;
  if (server_.connected() && changed_ && !in_transaction_) Touch().Ignore();
  server_.Disconnect();  // an open transaction is rolled back
  in_transaction_ = false;
  open_snapshot_ = false;
  changed_ = false;
  writable_ = false;
}

Status PostgresBackend::Delete(const std::string& name) {
  if (Status s = Connect(name); !s.ok()) return s;
  Status status = server_.Exec("BEGIN");
  ParametersPlaceAndFile();
  if (status.ok())
    status =
        server_.Run("SELECT id FROM ampgen.record_files WHERE place = $1 AND file = $2 FOR UPDATE", params_).status();
  if (status.ok()) status = server_.Exec("DROP TABLE " + table_);
  if (status.ok())
    status = server_.Run("DELETE FROM ampgen.record_files WHERE place = $1 AND file = $2", params_).status();
  if (status.ok()) status = server_.Exec("COMMIT");
  server_.Disconnect();
  return status;
}

// Empties the table in one transaction with its catalog entry: a reader
// at any moment finds the file, with its rows as last committed or with
// none. The table stays, with its rights and whatever else hangs on it;
// emptying waits for the readers it has, and readers wait for it.
Status PostgresBackend::Empty(const std::string& name) {
  if (Status s = Connect(name); !s.ok()) return s;
  Status status = server_.Exec("BEGIN");
  ParametersPlaceAndFile();
  if (status.ok()) {
    auto entry = server_.Run("SELECT id FROM ampgen.record_files WHERE place = $1 AND file = $2 FOR UPDATE", params_);
    status = entry.status();
    if (status.ok() && entry.rows() == 0) status = errors::Absent();
  }
  if (status.ok()) status = server_.Exec("TRUNCATE " + table_);
  if (status.ok())
    status = server_
                 .Run("UPDATE ampgen.record_files SET created = now(), modified = now() WHERE place = $1 AND file = $2",
                      params_)
                 .status();
  if (status.ok()) status = server_.Commit();
  server_.Disconnect();
  return status;
}

Status PostgresBackend::Count(std::int64_t& count) {
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  // The range of the sequence numbers comes with the count at almost no
  // cost, and spares a merge by the server a pass of its own over the file.
  auto r = server_.Run(
      "SELECT count(*)" + std::string(has_seq_ ? ", min(\"SEQ\"), max(\"SEQ\")" : "") + " FROM " + table_, params_);
  if (!r.ok()) return r.status();
  count = std::strtoll(r.value(0, 0), nullptr, 10);
  counted_lowest_seq_ = has_seq_ && count > 0 ? r.value(0, 1) : "";
  counted_highest_seq_ = has_seq_ && count > 0 ? r.value(0, 2) : "";
  return Status::Ok();
}

// The server tells in one pass of its own, with the codec's checks in SQL.
Status PostgresBackend::EveryRowReads(bool& all) {
  all = false;
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  auto r = server_.Run("SELECT coalesce(bool_and(" + ReadsBackCondition(codec_, "s") + "), true) FROM " + table_ + " s",
                       params_);
  if (!r.ok()) return r.status();
  all = std::strcmp(r.value(0, 0), "t") == 0;
  return Status::Ok();
}

Status PostgresBackend::Begin() {
  if (scan_.own_snapshot) EndScan();
  if (open_snapshot_) {  // a transaction of its own takes the place of the open's
    if (Status s = server_.Exec("COMMIT"); !s.ok()) return s;
    open_snapshot_ = false;
  }
  if (Status s = server_.Exec("BEGIN"); !s.ok()) return s;
  in_transaction_ = true;
  if (!writable_) return Status::Ok();
  // Writers of one file take turns, a transaction at a time: the file's
  // lock is held until the transaction ends. Readers do not take it and are
  // not held up.
  params_.Reset();
  params_.Add(static_cast<std::int64_t>(kWriterLockClass));
  params_.Add(file_id_);
  auto tried = server_.Run("SELECT pg_try_advisory_xact_lock($1::integer, $2::integer)", params_);
  Status s = tried.status();
  if (s.ok() && std::strcmp(tried.value(0, 0), "t") != 0) {
    // Another program is writing the file: say who, and wait for its turn to end.
    auto holder = server_.Run(
        "SELECT coalesce(nullif(a.application_name, ''), 'ampgen'), a.usename, coalesce(host(a.client_addr), '') "
        "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.classid = $1::integer::oid AND l.objid = $2::integer::oid "
        "AND l.objsubid = 2 AND l.granted LIMIT 1",
        params_);
    std::string who = ES_("otro programa");
    if (holder.ok() && holder.rows() > 0)
      who = *holder.value(0, 2) == '\0'
                ? platform::Filled(ES_("%1$s de %2$s en el servidor"), {holder.value(0, 0), holder.value(0, 1)})
                : platform::Filled(ES_("%1$s de %2$s en %3$s"),
                                   {holder.value(0, 0), holder.value(0, 1), holder.value(0, 2)});
    if (auto* listener = options().lock_waits) listener->Waiting(name_.place_name + name_.file, who);
    s = server_.Exec("SET LOCAL lock_timeout = 0");
    if (s.ok()) s = server_.Run("SELECT pg_advisory_xact_lock($1::integer, $2::integer)", params_).status();
  }
  if (!s.ok()) {
    server_.Exec("ROLLBACK").Ignore();
    in_transaction_ = false;
  }
  return s;
}

Status PostgresBackend::Commit() {
  if (!in_transaction_) return server_.Exec("COMMIT");
  if (Status flushed = Flush(); !flushed.ok()) {
    Rollback().Ignore();
    return flushed;
  }
  Status s = changed_ ? Touch() : Status::Ok();
  if (s.ok() && keys_pending_) s = BuildKeys(table_, /*in_stored_order=*/false);
  if (!s.ok()) {
    Rollback().Ignore();
    return s;
  }
  in_transaction_ = false;
  Status committed = server_.Commit();
  if (committed.ok()) keys_pending_ = false;
  if (made_here_) {
    if (committed.ok()) added_counts_.Commit();
    else added_counts_.Rollback();
    // A file just filled has no statistics until the server's autovacuum
    // comes round, and until then the planner sorts the whole table for
    // every batch a reader fetches instead of walking its key's index.
    // Statistics only: the records are committed whatever becomes of it.
    if (committed.ok() && added_here_) server_.Exec("ANALYZE " + table_).Ignore();
  }
  added_here_ = false;
  return committed;
}

Status PostgresBackend::Rollback() {
  if (!in_transaction_) return Status::Ok();  // nothing begun
  in_transaction_ = false;
  changed_ = false;
  if (copying_) server_.EndCopy(false).Ignore();
  copying_ = false;
  pending_.clear();
  if (made_here_) added_counts_.Rollback();
  added_here_ = false;
  return server_.Exec("ROLLBACK");
}

}  // namespace postgres

std::unique_ptr<StoreBackend> MakePostgresBackend(const RecordLayout& layout, const RecordCodec& codec) {
  return std::make_unique<postgres::PostgresBackend>(layout, codec);
}

}  // namespace records
