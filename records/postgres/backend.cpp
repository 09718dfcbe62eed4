#include "records/postgres/backend.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/text/phrase.h"
#include "records/layouts/known_layouts.h"
#include "records/postgres/backend_class.h"
#include "records/postgres/binary_format.h"
#include "records/postgres/catalog.h"
#include "records/postgres/row_checks.h"
#include "records/store_errors.h"

namespace records {
namespace postgres {
namespace {

constexpr int kFormatVersion = 1;

// The one key of the advisory lock that creations take turns by across the
// database (a key of one number, apart from the writers' of two).
constexpr std::int64_t kCreationLock = kWriterLockClass;
// Rows fetched per statement of a reading: the reading goes by its key from
// the last row fetched, so it neither holds a cursor nor ties the connection.
constexpr int kScanBatch = 10000;

// A failure for a key already taken says so in the store's words.
Status KeyTakenNamed(const Status& status, ServerFailure failure) {
  return failure == ServerFailure::kKeyTaken ? Status::Error(std::string(errors::kDuplicateKey)) : status;
}

// The rule a column's values keep, or nothing for a column whose type
// says it all.
std::string ColumnRule(const FieldCodec& c) {
  const FieldSpec& f = *c.spec;
  const std::string name = Quoted(f.name);
  switch (f.kind) {
    case FieldKind::kText:
      // No more characters than the field holds (fewer bytes say so
      // without counting them), and no trailing blank.
      return "(octet_length(" + name + ") <= " + std::to_string(f.size) + " OR char_length(" + name +
             ") <= " + std::to_string(f.size) + ") AND " + name + " NOT LIKE '% '";
    case FieldKind::kPacked:
      if (f.places == 0) return "abs(" + name + ") <= " + std::to_string(c.max_unscaled);
      return "";
    case FieldKind::kLong: return "";
    case FieldKind::kByte: return name + " BETWEEN 0 AND 255";
  }
  return "";
}

// Why a relation of that kind (pg_class.relkind) is no record file, or
// nothing for a plain table.
std::optional<std::string> KindRefusal(char relkind) {
  std::string_view what;
  switch (relkind) {
    case 'r': return std::nullopt;
    case 'v': what = ES_("es una vista"); break;
    case 'm': what = ES_("es una vista materializada"); break;
    case 'p': what = ES_("es una tabla particionada"); break;
    case 'f': what = ES_("es una tabla foránea"); break;
    default: what = ES_("no es una tabla"); break;
  }
  return platform::Filled(ES_("%1$s, no la tabla de un archivo de registros: no se lee"), {what});
}

std::string ColumnDefinition(const FieldCodec& c, bool with_rule) {
  const FieldSpec& f = *c.spec;
  std::string column = Quoted(f.name) + " " + ServerColumnType(f) +
                       (f.kind == FieldKind::kText ? " COLLATE \"C\" NOT NULL DEFAULT ''" : " NOT NULL DEFAULT 0");
  if (const std::string rule = ColumnRule(c); with_rule && !rule.empty()) column += " CHECK (" + rule + ")";
  return column;
}

}  // namespace

Status PostgresBackend::Connect(const std::string& name) {
  if (Status s = ParseServerName(name, name_); !s.ok()) return s;
  if (name_.file.empty()) return Status::Error(std::string(errors::kIsDirectory));
  if (Status s = server_.Connect(name_.connection); !s.ok()) return s;
  table_ = server_.Identifier(name_.place) + "." + server_.Identifier(name_.file);
  return Status::Ok();
}

Status PostgresBackend::FindInCatalog(bool& exists, std::string& layout, int& version) {
  exists = false;
  ParametersPlaceAndFile();
  auto r = server_.Run("SELECT id, layout, format_version FROM ampgen.record_files WHERE place = $1 AND file = $2",
                       params_);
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
  if (status.ok() && exists && access == Access::kCreateNew) status = Status::Error(std::string(errors::kAlreadyExists));
  // Every run that writes into the place clears what killed runs left there.
  if (status.ok() && writable_) ClearAbandonedServerFiles(server_, name_.place);
  if (status.ok() && !exists) status = CheckPlaceThere(/*creating=*/access != Access::kReadOnly);
  if (status.ok() && !exists) {
    if (access == Access::kReadOnly) {
      status = Status::Error(std::string(errors::kAbsent));
    } else {
      status = Create(/*keys_later=*/access == Access::kCreateNew);
      made_here_ = status.ok() && access == Access::kCreateNew;
      keys_pending_ = made_here_;
      if (status.ok()) status = FindInCatalog(exists, layout, version);
      if (status.ok() && !exists) status = Status::Error(std::string(errors::kAbsent));
    }
  }
  if (status.ok() && version > kFormatVersion) status = Status::Error(std::string(errors::kNewerVersion));
  if (status.ok()) status = CheckRelation();
  if (status.ok() && layout != layout_.name) {
    status = Status::Error(std::string(errors::kNotARecordFile));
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
    if (!r.ok())
      status = r.status();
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

std::string PostgresBackend::TableStatement(const std::string& table, bool with_key, bool with_rules) const {
  std::string sql = "CREATE TABLE " + table + " (";
  for (std::size_t i = 0; i < codec_.field_count(); ++i) {
    if (i > 0) sql += ", ";
    sql += ColumnDefinition(codec_.field(i), with_rules);
  }
  if (has_seq_) sql += ", " + std::string(kSeqColumn) + " bigint NOT NULL";
  if (with_key)
    sql += ", PRIMARY KEY (" + ColumnList(layout_, codec_.stored_key_fields()) +
           (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ")";
  // The comparison file's rows are rewritten by the second run: room on
  // their pages lets the server rewrite them in place.
  return sql + ")" + (layout_.created_when_absent ? " WITH (fillfactor = 50)" : "");
}

std::vector<std::string> PostgresBackend::KeyStatements(const std::string& table, bool with_stored_key) const {
  std::vector<std::string> statements;
  if (with_stored_key)
    statements.push_back("ALTER TABLE " + table + " ADD PRIMARY KEY (" +
                         ColumnList(layout_, codec_.stored_key_fields()) +
                         (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ")");
  for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
    if (k == layout_.stored_order_key) continue;
    statements.push_back("CREATE INDEX ON " + table + " (" + ColumnList(layout_, codec_.key_fields(k)) + ")");
  }
  return statements;
}

// Gives a table made without its columns' rules the rules, as rules its
// rows were written to keep: the server holds every later write to them but
// does not go through the rows it has (NOT VALID), which would cost the
// server a pass over the whole table for rows known to keep them. ALTER
// TABLE ... VALIDATE CONSTRAINT confirms them at any time, without holding
// up readers or writers.
Status PostgresBackend::AddRulesKept(const std::string& table) {
  std::string sql;
  for (std::size_t i = 0; i < codec_.field_count(); ++i)
    if (const std::string rule = ColumnRule(codec_.field(i)); !rule.empty())
      sql += (sql.empty() ? "ALTER TABLE " + table + " " : ", ") + "ADD CHECK (" + rule + ") NOT VALID";
  return sql.empty() ? Status::Ok() : server_.Exec(sql);
}

// Builds the keys of a table made without them, sorting in memory. Rows
// that went in in the stored key's order are sorted already, which one
// process sees at once; parallel workers would each sort a part and merge.
Status PostgresBackend::BuildKeys(const std::string& table, bool in_stored_order) {
  Status status = server_.Exec("SET LOCAL maintenance_work_mem = '256MB'");
  if (status.ok() && in_stored_order) status = server_.Exec("SET LOCAL max_parallel_maintenance_workers = 0");
  for (const auto& statement : KeyStatements(table, /*with_stored_key=*/true)) {
    if (!status.ok()) break;
    status = server_.Exec(statement);
    if (!status.ok()) status = KeyTakenNamed(status, server_.last_failure());
  }
  return status;
}

// Whether a file not there may be had: a reading of a file of a place that
// is not there says so, and so does a new file's, when the role may not
// make the place (nor, in a new database, the catalog's schema).
Status PostgresBackend::CheckPlaceThere(bool creating) {
  params_.Reset();
  params_.ClearTexts();
  params_.Add(name_.place);
  auto r = server_.Run("SELECT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = $1), "
                       "to_regnamespace('ampgen') IS NOT NULL, has_database_privilege(current_database(), 'CREATE')",
                       params_);
  if (!r.ok()) return r.status();
  const bool place = std::strcmp(r.value(0, 0), "t") == 0, catalog = std::strcmp(r.value(0, 1), "t") == 0;
  const bool may_make = std::strcmp(r.value(0, 2), "t") == 0;
  if (!place && !creating)
    return Status::Error(platform::Filled(ES_("no existe: el lugar %1$s no está en la base de datos"), {name_.place}));
  if (!creating || may_make) return Status::Ok();
  if (!place)
    return Status::Error(platform::Filled(ES_("el lugar %1$s no está en la base de datos, y el rol %2$s no puede "
                                              "crear lugares: los crea el administrador de la base de datos"),
                                          {name_.place, server_.User()}));
  if (!catalog)
    return Status::Error(platform::Filled(ES_("la base de datos no tiene el catálogo de los archivos (el esquema "
                                              "ampgen), y el rol %1$s no puede crearlo: lo crea el administrador de "
                                              "la base de datos"),
                                          {server_.User()}));
  return Status::Ok();
}

Status PostgresBackend::Create(bool keys_later) {
  const std::string sql = TableStatement(table_, !keys_later);
  // A schema that is there already (the database's administrator may have
  // made it) is not made again: making it would ask for the right to create
  // schemas, which a role that owns them does not need.
  std::vector<std::string> statements;
  params_.Reset();
  params_.ClearTexts();
  params_.Add(name_.place);
  auto schemas = server_.Run("SELECT to_regnamespace('ampgen') IS NOT NULL, "
                             "EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = $1)",
                             params_);
  if (!schemas.ok()) return schemas.status();
  if (std::strcmp(schemas.value(0, 0), "t") != 0) statements.push_back("CREATE SCHEMA IF NOT EXISTS ampgen");
  statements.push_back(
      "CREATE TABLE IF NOT EXISTS ampgen.record_files ("
      " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
      " place text NOT NULL, file text NOT NULL, layout text NOT NULL, format_version integer NOT NULL,"
      " created timestamptz NOT NULL DEFAULT now(), modified timestamptz NOT NULL DEFAULT now(),"
      " UNIQUE (place, file))");
  if (std::strcmp(schemas.value(0, 1), "t") != 0)
    statements.push_back("CREATE SCHEMA IF NOT EXISTS " + server_.Identifier(name_.place));
  statements.push_back(sql);
  if (!keys_later)
    for (auto& statement : KeyStatements(table_, /*with_stored_key=*/false)) statements.push_back(std::move(statement));
  // Creations take turns across the database: two programs may create the
  // catalog, the place or the file at the same moment.
  if (Status s = server_.Exec("BEGIN"); !s.ok()) return s;
  params_.Reset();
  params_.ClearTexts();
  params_.Add(kCreationLock);
  auto locked = server_.Run("SELECT pg_advisory_xact_lock($1::bigint)", params_);
  Status status = locked.status();
  bool exists = false;
  std::string layout;
  int version = 0;
  if (status.ok()) {
    // Whoever held the lock may have created it meanwhile.
    status = server_.Exec("SAVEPOINT probe");
    if (status.ok()) status = FindInCatalog(exists, layout, version);
    if (status.ok()) status = server_.Exec(exists ? "RELEASE probe" : "ROLLBACK TO probe");
  }
  if (status.ok() && !exists) {
    for (const auto& statement : statements) {
      status = server_.Exec(statement);
      if (!status.ok()) break;
    }
    if (status.ok()) status = AddToCatalog(/*held=*/keys_later);
  }
  if (!status.ok()) {
    const ServerFailure failure = server_.last_failure();
    server_.Exec("ROLLBACK").Ignore();
    if (failure == ServerFailure::kTableTaken)
      return Status::Error(
          ES_("no se puede crear: ya hay en el lugar una tabla con ese nombre que no es un archivo de registros"));
    return status;
  }
  return server_.Exec("COMMIT");
}

// The file's catalog row, in the transaction that makes its table. A new
// file (made under a temporary name, renamed once whole) is held from that
// moment until this connection ends, by the lock its writers take, so that
// a run clearing what killed runs left (ClearAbandonedServerFiles) never
// takes it for one of theirs.
Status PostgresBackend::AddToCatalog(bool held) {
  params_.Reset();
  params_.ClearTexts();
  params_.Add(name_.place);
  params_.Add(name_.file);
  params_.Add(std::string(layout_.name));
  params_.Add(static_cast<std::int64_t>(kFormatVersion));
  auto added = server_.Run(
      "INSERT INTO ampgen.record_files (place, file, layout, format_version) VALUES ($1, $2, $3, $4) RETURNING id",
      params_);
  if (!added.ok() || !held) return added.status();
  params_.Reset();
  params_.Add(static_cast<std::int64_t>(kWriterLockClass));
  params_.Add(static_cast<std::int64_t>(std::strtoll(added.value(0, 0), nullptr, 10)));
  return server_.Run("SELECT pg_advisory_lock($1::integer, $2::integer)", params_).status();
}

// A record file is a plain table of the place's owner. Anything else is
// refused before a row is read: a view's query, say, may call any function,
// which a reader would run with its own rights; a table that someone else
// put in the place is theirs to fill.
Status PostgresBackend::CheckRelation() {
  ParametersPlaceAndFile();
  auto r = server_.Run(
      "SELECT c.relkind, c.relowner = n.nspowner, pg_get_userbyid(c.relowner), pg_get_userbyid(n.nspowner) "
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2",
      params_);
  if (!r.ok()) return r.status();
  if (r.rows() == 0) return Status::Error(std::string(errors::kNotARecordFile));
  if (auto refusal = KindRefusal(r.value(0, 0)[0])) return Status::Error(*refusal);
  if (std::strcmp(r.value(0, 1), "t") != 0)
    return Status::Error(platform::Filled(
        ES_("la tabla es de %1$s, no del dueño del lugar (%2$s): no se lee lo que otro puso en el lugar"),
        {r.value(0, 2), r.value(0, 3)}));
  return Status::Ok();
}

Status PostgresBackend::CheckColumns() {
  ParametersPlaceAndFile();
  auto r = server_.Run(
      "SELECT a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
      "JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      params_);
  if (!r.ok()) return r.status();
  std::vector<std::string> expected, actual;
  for (const auto& f : layout_.fields) expected.emplace_back(f.name);
  if (has_seq_) expected.emplace_back("SEQ");
  for (int i = 0; i < r.rows(); ++i) actual.emplace_back(r.value(i, 0));
  if (actual.empty()) return Status::Error(std::string(errors::kNotARecordFile));
  if (actual != expected) return Status::Error(errors::WrongColumns(layout_));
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
    status = server_.Run("SELECT id FROM ampgen.record_files WHERE place = $1 AND file = $2 FOR UPDATE", params_)
                 .status();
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
    auto entry =
        server_.Run("SELECT id FROM ampgen.record_files WHERE place = $1 AND file = $2 FOR UPDATE", params_);
    status = entry.status();
    if (status.ok() && entry.rows() == 0) status = Status::Error(std::string(errors::kAbsent));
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
  auto r = server_.Run("SELECT count(*)" + std::string(has_seq_ ? ", min(\"SEQ\"), max(\"SEQ\")" : "") + " FROM " +
                           table_,
                       params_);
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

// A row of a result, decoded into the record. Rows come in text form: the
// server prints a number more cheaply than it packs one in binary, and the
// server's time is what a reading waits for.
Status PostgresBackend::ReadRecord(const PGresult* result, int row, std::span<std::byte> record, std::int64_t& seq) {
  const int n = static_cast<int>(layout_.fields.size());
  for (int column = 0; column < n; ++column) {
    ColumnValue& v = columns_[static_cast<std::size_t>(column)];
    const char* text = PQgetvalue(result, row, column);
    const char* end = text + PQgetlength(result, row, column);
    const FieldSpec& f = layout_.fields[static_cast<std::size_t>(column)];
    std::from_chars_result read{end, std::errc()};
    if (f.kind == FieldKind::kText) {
      v.type = ColumnValue::Type::kText;
      v.text = std::string_view(text, static_cast<std::size_t>(end - text));
    } else if (f.kind == FieldKind::kPacked && f.places > 0) {
      v.type = ColumnValue::Type::kReal;
      read = std::from_chars(text, end, v.real);
    } else {
      v.type = ColumnValue::Type::kInteger;
      read = std::from_chars(text, end, v.integer);
    }
    if (read.ec != std::errc() || read.ptr != end) return Status::Error(std::string(errors::kNotARecordFile));
  }
  seq = 0;
  if (has_seq_) {
    const char* text = PQgetvalue(result, row, n);
    const char* end = text + PQgetlength(result, row, n);
    const auto read = std::from_chars(text, end, seq);
    if (read.ec != std::errc() || read.ptr != end) return Status::Error(std::string(errors::kNotARecordFile));
  }
  return codec_.Decode(columns_, record);
}

std::string PostgresBackend::OrderColumns(std::size_t key) const {
  std::string order = ColumnList(layout_, codec_.key_fields(key));
  if (key != layout_.stored_order_key) order += ", " + ColumnList(layout_, codec_.stored_key_fields());
  if (has_seq_) order += ", " + std::string(kSeqColumn);
  return order;
}

Status PostgresBackend::StartScan(std::size_t key, std::span<const ColumnValue> bound) {
  EndScan();
  scan_.key = key;
  scan_.order = codec_.key_fields(key);
  if (key != layout_.stored_order_key)
    for (auto i : codec_.stored_key_fields()) scan_.order.push_back(i);
  scan_.bound.clear();
  for (const auto& v : bound) {
    Parameters one;
    one.Add(v);
    scan_.bound.emplace_back(one.data()[0]);
  }
  scan_.after_last = false;
  scan_.exhausted = false;
  scan_.row = 0;
  scan_.batch = {};
  scan_.declared = false;
  // A reading of a file open only for reading sees one committed state from
  // its first row to its last, whatever writers do meanwhile.
  if (!writable_ && !in_transaction_ && !open_snapshot_) {
    if (Status s = server_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !s.ok()) return s;
    scan_.own_snapshot = true;
  }
  scan_.active = true;
  return Status::Ok();
}

// The statement of the reading's next batch, with the bound as parameters
// $1, $2, ...: the first batch starts at the key's bound (every row, when
// the bound is the lowest text of each component); each later one right
// after the last row fetched, in the whole order, which no two rows share.
bool PostgresBackend::FromTheFirstRow() const {
  if (scan_.after_last) return false;
  for (std::size_t i = 0; i < scan_.bound.size(); ++i)
    if (!scan_.bound[i].empty() || layout_.fields[codec_.key_fields(scan_.key)[i]].kind != FieldKind::kText)
      return false;
  return true;
}

std::string PostgresBackend::BatchStatement() const {
  std::string placeholders;
  for (std::size_t i = 0; i < scan_.bound.size(); ++i) placeholders += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
  std::string where;
  if (!scan_.after_last) {
    if (!FromTheFirstRow())
      where = " WHERE (" + ColumnList(layout_, codec_.key_fields(scan_.key)) + ") >= (" + placeholders + ")";
  } else {
    where = " WHERE (" + ColumnList(layout_, scan_.order) + (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ") > (" +
            placeholders + ")";
  }
  return "SELECT " + SelectList() + " FROM " + table_ + where + " ORDER BY " + OrderColumns(scan_.key);
}

// Makes the next batch the one in hand.
//
// A reading in a snapshot of its own goes through a cursor of that
// snapshot, and as soon as a full batch is in the next one is asked for, so
// that the server reads it while this one is decoded (a statement in
// between keeps its rows for later). Any other reading goes by the key
// from the last row fetched, and so neither holds a cursor nor ties the
// connection between batches.
Status PostgresBackend::FetchBatch() {
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  const std::string fetch = "FETCH FORWARD " + std::to_string(kScanBatch) + " FROM ampgen_scan";
  params_.Reset();
  params_.ClearTexts();
  if (scan_.own_snapshot) {
    if (!scan_.declared) {
      if (!FromTheFirstRow())
        for (const auto& b : scan_.bound) params_.Add(b);
      auto declared = server_.Run("DECLARE ampgen_scan NO SCROLL CURSOR FOR " + BatchStatement(), params_);
      if (!declared.ok()) return declared.status();
      scan_.declared = true;
      params_.Reset();
      params_.ClearTexts();
    }
    scan_.batch = scan_.sent_next && server_.sent() ? server_.Collect()
                                                    : server_.Run(fetch, params_);
  } else {
    if (!FromTheFirstRow())
      for (const auto& b : scan_.bound) params_.Add(b);
    scan_.batch = server_.Run(BatchStatement() + " LIMIT " + std::to_string(kScanBatch), params_);
  }
  scan_.sent_next = false;
  scan_.row = 0;
  if (!scan_.batch.ok()) return scan_.batch.status();
  if (scan_.batch.rows() < kScanBatch) scan_.exhausted = true;
  if (scan_.own_snapshot) {
    if (!scan_.exhausted) {
      params_.Reset();
      scan_.sent_next = server_.Send(fetch, params_);
    }
    return Status::Ok();
  }
  if (scan_.batch.rows() > 0) {
    const int last = scan_.batch.rows() - 1;
    scan_.bound.clear();
    for (auto i : scan_.order) scan_.bound.emplace_back(scan_.batch.value(last, static_cast<int>(i)));
    if (has_seq_) scan_.bound.emplace_back(scan_.batch.value(last, static_cast<int>(layout_.fields.size())));
    scan_.after_last = true;
  }
  return Status::Ok();
}

Status PostgresBackend::NextRow(std::span<std::byte> record, std::int64_t& seq, bool& found) {
  found = false;
  if (!scan_.active) return Status::Ok();
  if (scan_.row >= scan_.batch.rows()) {
    if (scan_.exhausted) {
      EndScan();
      return Status::Ok();
    }
    if (Status s = FetchBatch(); !s.ok()) {
      EndScan();
      return s;
    }
    if (scan_.batch.rows() == 0) {
      EndScan();
      return Status::Ok();
    }
  }
  if (scan_.sent_next && scan_.row % 128 == 0) server_.ReadAhead();
  Status status = ReadRecord(scan_.batch.get(), scan_.row++, record, seq);
  if (!status.ok()) {
    EndScan();
    return status;
  }
  found = true;
  return Status::Ok();
}

void PostgresBackend::EndScan() {
  if (scan_.sent_next) server_.DropSent();
  scan_.sent_next = false;
  if (scan_.own_snapshot && server_.connected()) server_.Exec("COMMIT").Ignore();
  scan_.own_snapshot = false;
  scan_.active = false;
  scan_.batch = {};
}

Status PostgresBackend::Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record,
                             std::int64_t& seq, bool& found) {
  found = false;
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();

  for (const auto& v : equal) params_.Add(v);
  std::string order = ColumnList(layout_, codec_.stored_key_fields());
  if (has_seq_) order += ", " + std::string(kSeqColumn);
  auto r = server_.Prepared("find" + std::to_string(key),
                            "SELECT " + SelectList() + " FROM " + table_ + " WHERE " +
                                EqualityList(layout_, codec_.key_fields(key), 1) + " ORDER BY " + order + " LIMIT 1",
                            params_);
  if (!r.ok()) return r.status();
  if (r.rows() == 0) return Status::Ok();
  Status decoded = ReadRecord(r.get(), 0, record, seq);
  found = decoded.ok();
  return decoded;
}

// Ends the COPY that new records of a file made here stream through.
Status PostgresBackend::Flush() {
  if (!copying_) return Status::Ok();
  copying_ = false;
  AppendBinaryCopyTrailer(pending_);
  const bool sent = server_.PutCopyData(pending_);
  pending_.clear();
  return server_.EndCopy(sent);
}

// The records under each stored key of a file made here, as the server
// holds them with the records sent so far: what its keys, not built yet,
// would know.
Status PostgresBackend::CountKeysSoFar(AddedKeyCounts::Counts& counts) {
  if (Status s = Flush(); !s.ok()) return s;
  const std::string key = ColumnList(layout_, codec_.stored_key_fields());
  if (Status s = server_.StartCopyOut("COPY (SELECT " + key + ", count(*) FROM " + table_ + " GROUP BY " + key +
                                      ") TO STDOUT (FORMAT binary)");
      !s.ok())
    return s;
  std::string stream;
  for (std::string_view piece; server_.GetCopyData(piece);) stream += piece;
  if (Status s = server_.EndCopyOut(); !s.ok()) return s;
  const std::size_t key_size = codec_.stored_key_fields().size();
  std::string encoded;
  const bool read = ForEachBinaryCopyRow(stream, [&](std::span<const std::string_view> fields) {
    if (fields.size() != key_size + 1 || fields.back().size() != 8) return false;
    if (!added_counts_.KeyFromServer(fields.first(key_size), encoded)) return false;
    counts[encoded] = BinaryInteger(fields.back().data(), 8);
    return true;
  });
  return read ? Status::Ok() : Status::Error("error de la base de datos (las claves no se pudieron contar)");
}

Status PostgresBackend::Insert(std::span<const ColumnValue> row, std::int64_t& seq) {
  if (made_here_ && in_transaction_) {
    std::int64_t* counted = nullptr;
    if (Status s = added_counts_.CountOf(
            row, [this](AddedKeyCounts::Counts& counts) { return CountKeysSoFar(counts); }, counted);
        !s.ok())
      return s;
    auto& added = *counted;
    if (!has_seq_ && added > 0) return Status::Error(std::string(errors::kDuplicateKey));
    if (!copying_) {
      if (Status s = server_.StartCopy("COPY " + table_ + " (" + SelectList() + ") FROM STDIN (FORMAT binary)");
          !s.ok())
        return s;
      copying_ = true;
      pending_.clear();
      AppendBinaryCopyHeader(pending_);
    }
    seq = has_seq_ ? added + 1 : 0;
    ++added;
    AppendBinaryFieldCount(pending_, static_cast<int>(row.size()) + (has_seq_ ? 1 : 0));
    for (std::size_t i = 0; i < row.size(); ++i) AppendBinaryValue(pending_, layout_.fields[i], row[i]);
    if (has_seq_) AppendBinaryBigint(pending_, seq);
    changed_ = true;
    added_here_ = true;
    if (pending_.size() >= kCopyPiece) {
      if (!server_.PutCopyData(pending_)) {
        copying_ = false;
        pending_.clear();
        return server_.EndCopy(false);
      }
      pending_.clear();
    }
    return Status::Ok();
  }
  if (Status s = Flush(); !s.ok()) return s;
  params_.Reset();
  for (const auto& v : row) params_.Add(v);
  std::string values;
  for (std::size_t i = 0; i < row.size(); ++i) values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
  std::string sql;
  if (has_seq_) {
    // The next sequence number among equal stored keys, worked out by the
    // statement that adds the record.
    std::string where;
    for (auto i : codec_.stored_key_fields())
      where += (where.empty() ? "" : " AND ") + Quoted(layout_.fields[i].name) + " = $" + std::to_string(i + 1);
    sql = "INSERT INTO " + table_ + " (" + AllColumns(layout_) + ", " + std::string(kSeqColumn) + ") SELECT " + values +
          ", coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " + table_ + " WHERE " + where + " RETURNING " +
          std::string(kSeqColumn);
  } else {
    sql = "INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") VALUES (" + values + ")";
  }
  auto r = server_.Prepared("insert", sql, params_);
  if (!r.ok()) return KeyTakenNamed(r.status(), r.failure());
  seq = has_seq_ ? std::strtoll(r.value(0, 0), nullptr, 10) : 0;
  changed_ = true;
  return Status::Ok();
}

Status PostgresBackend::Update(std::span<const ColumnValue> stored_key, std::int64_t seq,
                               std::span<const ColumnValue> row, bool& found) {
  found = false;
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  std::string assignments;
  int p = 1;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (codec_.in_stored_key(i)) continue;
    params_.Add(row[i]);
    assignments += (assignments.empty() ? "" : ", ") + Quoted(layout_.fields[i].name) + " = $" + std::to_string(p++);
  }
  for (const auto& v : stored_key) params_.Add(v);
  std::string where = EqualityList(layout_, codec_.stored_key_fields(), p);
  p += static_cast<int>(stored_key.size());
  if (has_seq_) {
    params_.Add(seq);
    where += " AND " + std::string(kSeqColumn) + " = $" + std::to_string(p);
  }
  auto r = server_.Prepared("update", "UPDATE " + table_ + " SET " + assignments + " WHERE " + where, params_);
  if (!r.ok()) return KeyTakenNamed(r.status(), r.failure());
  found = r.affected() == 1;
  changed_ = true;
  return Status::Ok();
}

Status PostgresBackend::Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced,
                               bool& updated) {
  updated = false;
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  for (const auto& v : row) params_.Add(v);
  std::string values, assignments, statement_name = "upsert";
  for (std::size_t i = 0; i < row.size(); ++i) values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
  for (auto i : replaced) {
    const std::string column = Quoted(layout_.fields[i].name);
    assignments += (assignments.empty() ? "" : ", ") + column + " = EXCLUDED." + column;
    statement_name += "_" + std::to_string(i);
  }
  // xmax is set on a row that the statement updated, and zero on one it added.
  auto r = server_.Prepared(statement_name,
                            "INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") VALUES (" + values +
                                ") ON CONFLICT (" + ColumnList(layout_, codec_.stored_key_fields()) +
                                ") DO UPDATE SET " + assignments + " RETURNING xmax <> 0",
                            params_);
  if (!r.ok()) return r.status();
  updated = std::strcmp(r.value(0, 0), "t") == 0;
  changed_ = true;
  return Status::Ok();
}

// A merge's rows on their way to the server in one binary COPY. Rows of
// one stored key that come one after the other travel as one row, the one
// that merging them one after the other leaves: the first with the
// replaced fields of the last; each one after the first is an update.
class PostgresBackend::MergeRows {
 public:
  // `numbered` adds each row's place among the rows sent.
  MergeRows(const RecordCodec& codec, std::span<const std::size_t> replaced, bool numbered)
      : codec_(codec),
        fields_(codec.layout().fields),
        replaced_(replaced),
        numbered_(numbered),
        held_(fields_.size()),
        now_(fields_.size()) {
    AppendBinaryCopyHeader(data_);
  }

  void Take(std::span<const ColumnValue> row) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      now_[i].clear();
      AppendBinaryValue(now_[i], fields_[i], row[i]);
    }
    if (holding_) {
      int order = 0;
      for (auto i : codec_.stored_key_fields()) {
        order = CompareColumnValues(Value(now_, i, a_), Value(held_, i, b_));
        if (order != 0) break;
      }
      if (order == 0) {
        for (auto i : replaced_) held_[i].swap(now_[i]);
        ++repeats_;
        return;
      }
      if (order < 0) increasing_ = false;
      Send();
    }
    held_.swap(now_);
    holding_ = true;
  }
  // Ends the data: the row held back and the trailer.
  void Finish() {
    if (holding_) Send();
    holding_ = false;
    AppendBinaryCopyTrailer(data_);
  }
  std::string& data() { return data_; }
  long long sent() const { return sent_; }
  long long repeats() const { return repeats_; }
  // Whether every row sent had a stored key above the one before: no two
  // share one.
  bool increasing() const { return increasing_; }

 private:
  const ColumnValue& Value(const std::vector<std::string>& row, std::size_t i, ColumnValue& v) const {
    // A value this class encoded: its length in front, then what it read.
    ReadBinaryValue(fields_[i], row[i].data() + 4, static_cast<int>(row[i].size()) - 4, v);
    return v;
  }
  void Send() {
    AppendBinaryFieldCount(data_, static_cast<int>(fields_.size()) + (numbered_ ? 1 : 0));
    for (const auto& value : held_) data_ += value;
    ++sent_;
    if (numbered_) AppendBinaryBigint(data_, sent_);
  }

  const RecordCodec& codec_;
  std::span<const FieldSpec> fields_;
  std::span<const std::size_t> replaced_;
  const bool numbered_;
  std::vector<std::string> held_, now_;  // each value in its binary form
  bool holding_ = false;
  bool increasing_ = true;
  long long sent_ = 0;
  long long repeats_ = 0;
  std::string data_;
  ColumnValue a_, b_;
};

Status PostgresBackend::SendRows(const std::string& copy, RowFeed& feed, MergeRows& rows) {
  if (Status s = server_.StartCopy(copy); !s.ok()) return s;
  bool sent = true;
  while (sent && feed.Next()) {
    rows.Take(feed.row());
    if (rows.data().size() >= kCopyPiece) {
      sent = server_.PutCopyData(rows.data());
      rows.data().clear();
    }
  }
  if (sent) {
    rows.Finish();
    sent = server_.PutCopyData(rows.data());
  }
  rows.data().clear();
  return server_.EndCopy(sent);
}

Status PostgresBackend::UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order,
                                  long long& added, long long& updated) {
  if (!in_transaction_) {
    // A merge is whole or nothing also when its caller began no
    // transaction: it takes several statements here.
    if (Status s = Begin(); !s.ok()) return s;
    if (Status s = UpsertAll(feed, replaced, in_stored_order, added, updated); !s.ok()) {
      Rollback().Ignore();
      return s;
    }
    return Commit();
  }
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  // A file's rows are sorted, grouped and joined in memory rather than in
  // temporary files: for this transaction only, so the server's own setting
  // holds for everything else.
  if (Status s = server_.Exec("SET LOCAL work_mem = '256MB'"); !s.ok()) return s;
  params_.Reset();
  auto any = server_.Run("SELECT EXISTS (SELECT 1 FROM " + table_ + ")", params_);
  if (!any.ok()) return any.status();
  const bool empty = std::strcmp(any.value(0, 0), "t") != 0;
  long long merged_added = 0, merged_updated = 0;
  Status status;
  if (empty && in_stored_order) {
    MergeRows rows(codec_, replaced, /*numbered=*/false);
    status = MergeIntoEmpty(feed, rows, merged_added, merged_updated);
  } else {
    MergeRows rows(codec_, replaced, /*numbered=*/true);
    status = MergeThroughFeed(feed, rows, empty, replaced, merged_added, merged_updated);
  }
  if (!status.ok()) return status;
  added += merged_added;
  updated += merged_updated;
  changed_ = true;
  return Status::Ok();
}

// Into an empty comparison, rows in the order of its key: they go straight
// into a table of its own made in the transaction, which gets its key once
// they are in (one sort of rows already in order, where an index kept up
// row by row costs more than the rows), and which then takes the empty
// table's place. Readers see the empty table until the commit and the
// full one after it.
Status PostgresBackend::MergeIntoEmpty(RowFeed& feed, MergeRows& rows, long long& added, long long& updated) {
  // The rows come out of record buffers through the codec, which keeps the
  // columns' rules for every value a field can hold.
  const std::string building = BuildingTable();
  Status status = StartBuilding(building);
  if (status.ok())
    status = SendRows("COPY " + building + " (" + AllColumns(layout_) + ") FROM STDIN (FORMAT binary)", feed, rows);
  if (status.ok()) status = FinishBuilding(building);
  if (!status.ok()) return status;
  added += rows.sent();
  updated += rows.repeats();
  return Status::Ok();
}

// The table that a merge into the empty file fills, of the file's place.
std::string PostgresBackend::BuildingTable() const {
  return server_.Identifier(name_.place) + "." + server_.Identifier(".ampgen-merge-" + std::to_string(file_id_));
}

// The table is made without its keys and its columns' rules, which its
// rows keep: it takes them without evaluating the rules row by row.
Status PostgresBackend::StartBuilding(const std::string& building) {
  return server_.Exec(TableStatement(building, /*with_key=*/false, /*with_rules=*/false));
}

// Once full of rows in the order of the stored key, the table gets its
// rules, then its keys, and takes the file's place.
Status PostgresBackend::FinishBuilding(const std::string& building) {
  Status status = AddRulesKept(building);
  if (status.ok()) status = BuildKeys(building, /*in_stored_order=*/true);
  if (status.ok()) status = PutInPlace(building);
  return status;
}

// A table built in the transaction, with its keys, takes the file's place.
Status PostgresBackend::PutInPlace(const std::string& building) {
  Status status;
  // The new table takes the old one's place when nothing else hangs on the
  // old one: the same owner and rights, no column rights, triggers, rules,
  // row policies, publication, comment or views; and when its readers let
  // go of it within a second. Otherwise its rows are copied into the old one.
  params_.Reset();
  params_.ClearTexts();
  params_.Add(table_);
  params_.Add(building);
  auto alike = server_.Run(
      "SELECT o.relowner = n.relowner AND o.relacl IS NOT DISTINCT FROM n.relacl AND NOT o.relhastriggers AND "
      "NOT o.relhasrules AND NOT o.relrowsecurity AND o.relowner = (SELECT oid FROM pg_roles WHERE rolname = "
      "current_user) AND NOT EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = o.oid AND a.attacl IS NOT NULL) "
      "AND NOT EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = o.oid) "
      "AND NOT EXISTS (SELECT 1 FROM pg_publication_rel p WHERE p.prrelid = o.oid) "
      "AND obj_description(o.oid, 'pg_class') IS NULL "
      "FROM pg_class o, pg_class n WHERE o.oid = $1::regclass AND n.oid = $2::regclass",
      params_);
  if (!alike.ok()) return alike.status();
  bool swapped = false;
  if (std::strcmp(alike.value(0, 0), "t") == 0) {
    status = server_.Exec("SAVEPOINT ampgen_swap");
    if (!status.ok()) return status;
    Status s = server_.Exec("SET LOCAL lock_timeout = '1s'");
    if (s.ok()) s = server_.Exec("LOCK TABLE " + table_ + " IN ACCESS EXCLUSIVE MODE");
    if (s.ok()) s = server_.Exec("DROP TABLE " + table_);
    if (s.ok()) s = server_.Exec("ALTER TABLE " + building + " RENAME TO " + server_.Identifier(name_.file));
    if (s.ok()) s = server_.Exec("SET LOCAL lock_timeout = " + std::to_string(BusyTimeout()));
    status = server_.Exec(s.ok() ? "RELEASE ampgen_swap" : "ROLLBACK TO ampgen_swap");
    swapped = s.ok() && status.ok();
    if (!status.ok()) return status;
  }
  if (!swapped) {
    params_.Reset();
    status = server_
                 .Run("INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") SELECT " + AllColumns(layout_) +
                          " FROM " + building,
                      params_)
                 .status();
    if (status.ok()) status = server_.Exec("DROP TABLE " + building);
  }
  return status;
}

// Into a comparison that holds rows, or rows in another order: they travel
// into a temporary table and are merged from there.
Status PostgresBackend::MergeThroughFeed(RowFeed& feed, MergeRows& rows, bool empty,
                                         std::span<const std::size_t> replaced, long long& added,
                                         long long& updated) {
  Status status = server_.Exec("CREATE TEMPORARY TABLE IF NOT EXISTS ampgen_feed AS SELECT " + AllColumns(layout_) +
                               ", 0::bigint AS ampgen_n FROM " + table_ + " WITH NO DATA");
  if (status.ok()) status = server_.Exec("TRUNCATE ampgen_feed");
  if (status.ok())
    status =
        SendRows("COPY ampgen_feed (" + AllColumns(layout_) + ", ampgen_n) FROM STDIN (FORMAT binary)", feed, rows);
  // The planner knows nothing of a temporary table's rows until told.
  if (status.ok()) status = server_.Exec("ANALYZE ampgen_feed");
  if (!status.ok()) return status;
  updated += rows.repeats();
  const std::string key = ColumnList(layout_, codec_.stored_key_fields());
  params_.Reset();
  // Rows sent in rising order of the key have one each; otherwise the
  // server counts them.
  long long rounds = 1;
  if (!rows.increasing()) {
    auto repeated = server_.Run(
        "SELECT coalesce(max(n), 0) FROM (SELECT count(*) AS n FROM ampgen_feed GROUP BY " + key + ") k", params_);
    if (!repeated.ok()) return repeated.status();
    rounds = std::strtoll(repeated.value(0, 0), nullptr, 10);
  }
  if (rounds <= 1) {
    // Every key once, the common case: the rows that are there are rewritten
    // in one statement, and the others added in another.
    std::string set, match;
    for (auto i : replaced) {
      const std::string column = Quoted(layout_.fields[i].name);
      set += (set.empty() ? "" : ", ") + column + " = f." + column;
    }
    for (auto i : codec_.stored_key_fields()) {
      const std::string column = Quoted(layout_.fields[i].name);
      match += (match.empty() ? "" : " AND ") + std::string("t.") + column + " = f." + column;
    }
    long long rewritten = 0;
    if (!empty) {
      auto r = server_.Run("UPDATE " + table_ + " t SET " + set + " FROM ampgen_feed f WHERE " + match, params_);
      if (!r.ok()) return r.status();
      rewritten = r.affected();
      updated += rewritten;
    }
    // When every row was there, there is nothing left to add.
    if (rewritten < rows.sent()) {
      auto inserted =
          server_.Run("INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") SELECT " + AllColumns(layout_) +
                          " FROM ampgen_feed f" +
                          (empty ? "" : " WHERE NOT EXISTS (SELECT 1 FROM " + table_ + " t WHERE " + match + ")") +
                          // In the key's order, which rows sent in it already have.
                          " ORDER BY " + (rows.increasing() ? std::string("ampgen_n") : key),
                      params_);
      if (!inserted.ok()) return inserted.status();
      added += inserted.affected();
    }
  } else {
    // The first row of each stored key, then the second of each that has
    // more, and so on, which is what merging them one after the other does.
    std::string assignments;
    for (auto i : replaced) {
      const std::string column = Quoted(layout_.fields[i].name);
      assignments += (assignments.empty() ? "" : ", ") + column + " = EXCLUDED." + column;
    }
    for (long long round = 1; round <= rounds; ++round) {
      params_.Reset();
      params_.Add(static_cast<std::int64_t>(round));
      auto r = server_.Run("WITH merged AS (INSERT INTO " + table_ + " (" + AllColumns(layout_) + ") SELECT " +
                               AllColumns(layout_) + " FROM (SELECT *, row_number() OVER (PARTITION BY " + key +
                               " ORDER BY ampgen_n) AS ampgen_turn FROM ampgen_feed) f WHERE ampgen_turn = $1 "
                               "ORDER BY " +
                               key + " ON CONFLICT (" + key + ") DO UPDATE SET " + assignments +
                               " RETURNING xmax <> 0 AS was_there) SELECT count(*) FILTER (WHERE was_there), "
                               "count(*) FILTER (WHERE NOT was_there) FROM merged",
                           params_);
      if (!r.ok()) return r.status();
      updated += std::strtoll(r.value(0, 0), nullptr, 10);
      added += std::strtoll(r.value(0, 1), nullptr, 10);
    }
  }
  return server_.Exec("TRUNCATE ampgen_feed");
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
    if (auto* listener = LockWaitListenerNow()) listener->Waiting(name_.place_name + name_.file, who);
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
    if (committed.ok())
      added_counts_.Commit();
    else
      added_counts_.Rollback();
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
