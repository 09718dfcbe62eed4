// The server backend's schema: the statements that make a file's table, its
// keys and the catalog, the making of a new file, and the checks that an
// existing table is a record file of the layout.

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/text/phrase.h"
#include "records/postgres/backend_class.h"
#include "records/postgres/binary_format.h"
#include "records/postgres/catalog.h"
#include "records/postgres/row_checks.h"
#include "records/store_errors.h"

namespace records::postgres {
namespace {

// The one key of the advisory lock that creations take turns by across the
// database (a key of one number, apart from the writers' of two).
constexpr std::int64_t kCreationLock = kWriterLockClass;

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
    case FieldKind::kLong:
      return "";
    case FieldKind::kByte:
      return name + " BETWEEN 0 AND 255";
  }
  return "";
}

// Why a relation of that kind (pg_class.relkind) is no record file, or
// nothing for a plain table.
std::optional<std::string> KindRefusal(char relkind) {
  std::string_view what;
  switch (relkind) {
    case 'r':
      return std::nullopt;
    case 'v':
      what = ES_("es una vista");
      break;
    case 'm':
      what = ES_("es una vista materializada");
      break;
    case 'p':
      what = ES_("es una tabla particionada");
      break;
    case 'f':
      what = ES_("es una tabla foránea");
      break;
    default:
      what = ES_("no es una tabla");
      break;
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
  ParametersPlace();
  auto r = server_.Run(
      "SELECT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = $1), "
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

// A table belongs to the role that makes it, and only a table of the
// place's owner is a record file (CheckRelation): in a place of another
// role a file is refused before anything of it is made. A place not there
// yet is made by the role, which then owns it.
Status PostgresBackend::CheckOwnsPlace() {
  ParametersPlace();
  auto r = server_.Run(
      "SELECT pg_get_userbyid(nspowner), nspowner = (SELECT oid FROM pg_roles WHERE rolname = "
      "current_user), current_user FROM pg_namespace WHERE nspname = $1",
      params_);
  if (!r.ok()) return r.status();
  if (r.rows() == 0 || std::strcmp(r.value(0, 1), "t") == 0) return Status::Ok();
  return Status::Error(
      platform::Filled(ES_("el lugar es de %1$s, y un archivo que cree %2$s no sería del dueño del lugar"),
                       {r.value(0, 0), r.value(0, 2)}));
}

Status PostgresBackend::Create(bool keys_later) {
  if (Status s = CheckOwnsPlace(); !s.ok()) return s;
  const std::string sql = TableStatement(table_, !keys_later);
  // A schema that is there already (the database's administrator may have
  // made it) is not made again: making it would ask for the right to create
  // schemas, which a role that owns them does not need.
  std::vector<std::string> statements;
  ParametersPlace();
  auto schemas = server_.Run(
      "SELECT to_regnamespace('ampgen') IS NOT NULL, "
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
  ParametersPlaceAndFile();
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
  if (r.rows() == 0) return errors::NotRecordFile(errors::kNotARecordFile);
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
  if (actual.empty()) return errors::NotRecordFile(errors::kNotARecordFile);
  if (actual != expected) return Status::Error(errors::WrongColumns(layout_));
  return Status::Ok();
}

}  // namespace records::postgres
