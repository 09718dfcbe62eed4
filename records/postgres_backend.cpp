#include "records/postgres_backend.h"

#include <libpq-fe.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "records/amn_record.h"
#include "records/amp_record.h"
#include "records/amv_record.h"
#include "records/keyed_record_store.h"
#include "records/server_connection.h"
#include "records/server_name.h"
#include "records/store_errors.h"

namespace records {
namespace {

constexpr int kFormatVersion = 1;
// The class of the advisory locks that writers of a file take, with the
// file's catalog id as the object: "AMPG".
constexpr std::int64_t kLockClass = 0x414D5047;
constexpr std::string_view kSeqColumn = "\"SEQ\"";
// Rows fetched per statement of a reading: the reading goes by its key from
// the last row fetched, so it neither holds a cursor nor ties the connection.
constexpr int kScanBatch = 10000;

const RecordLayout* const kKnownLayouts[] = {&kAmpLayout, &kAmnLayout, &kAmvLayout};

std::string Quoted(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }

std::string ColumnDefinition(const FieldCodec& c) {
  const FieldSpec& f = *c.spec;
  const std::string name = Quoted(f.name);
  switch (f.kind) {
    case FieldKind::kText:
      return name + " text COLLATE \"C\" NOT NULL DEFAULT '' CHECK (char_length(" + name + ") <= " +
             std::to_string(f.size) + " AND right(" + name + ", 1) <> ' ')";
    case FieldKind::kPacked:
      if (f.places == 0)
        return name + " bigint NOT NULL DEFAULT 0 CHECK (abs(" + name + ") <= " + std::to_string(c.max_unscaled) + ")";
      return name + " numeric(" + std::to_string(2 * f.size - 1) + ", " + std::to_string(f.places) +
             ") NOT NULL DEFAULT 0";
    case FieldKind::kLong: return name + " integer NOT NULL DEFAULT 0";
    case FieldKind::kByte: return name + " smallint NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN 0 AND 255)";
  }
  return name;
}

// Parameter values in libpq's text form, made without allocating per value.
class Parameters {
 public:
  void Reset() { count_ = 0; }
  void Add(const ColumnValue& v) {
    Grow();
    auto& slot = numbers_[count_];
    switch (v.type) {
      case ColumnValue::Type::kText: values_[count_] = v.text.data(); break;  // the codec ends it with a zero
      case ColumnValue::Type::kInteger:
        std::snprintf(slot.data(), slot.size(), "%lld", static_cast<long long>(v.integer));
        values_[count_] = slot.data();
        break;
      case ColumnValue::Type::kReal:
        std::snprintf(slot.data(), slot.size(), "%.17g", v.real);
        values_[count_] = slot.data();
        break;
    }
    ++count_;
  }
  void Add(std::int64_t n) { Add(ColumnValue{ColumnValue::Type::kInteger, {}, n, 0}); }
  void Add(const std::string& text) {
    Grow();
    texts_.push_back(text);
    values_[count_++] = nullptr;  // filled in by data(), once the texts no longer move
  }
  int count() const { return count_; }
  const char* const* data() {
    std::size_t t = 0;
    for (int i = 0; i < count_; ++i)
      if (values_[i] == nullptr) values_[i] = texts_[t++].c_str();
    return values_.data();
  }
  void ClearTexts() { texts_.clear(); }

 private:
  void Grow() {
    if (static_cast<std::size_t>(count_) >= values_.size()) {
      values_.resize(count_ + 16);
      numbers_.resize(count_ + 16);
    }
  }
  int count_ = 0;
  std::vector<const char*> values_;
  std::deque<std::array<char, 32>> numbers_;  // grows without moving what it holds
  std::vector<std::string> texts_;
};

class PostgresBackend final : public StoreBackend {
 public:
  PostgresBackend(const RecordLayout& layout, const RecordCodec& codec)
      : layout_(layout), codec_(codec), has_seq_(!layout.stored_order_unique), columns_(layout.fields.size()) {}
  ~PostgresBackend() override { Close(); }

  Status Open(const std::string& name, Access access) override;
  void Close() override;
  bool writable() const override { return writable_; }
  const RecordLayout* other_layout() const override { return other_layout_; }
  Status Delete(const std::string& name) override;
  Status Count(std::int64_t& count) override;
  Status StartScan(std::size_t key, std::span<const ColumnValue> bound) override;
  Status NextRow(std::span<std::byte> record, std::int64_t& seq, bool& found) override;
  void EndScan() override;
  Status Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record, std::int64_t& seq,
              bool& found) override;
  Status Insert(std::span<const ColumnValue> row, std::int64_t& seq) override;
  Status Update(std::span<const ColumnValue> stored_key, std::int64_t seq, std::span<const ColumnValue> row,
                bool& found) override;
  Status Upsert(std::span<const ColumnValue> row, std::span<const std::size_t> replaced, bool& updated) override;
  Status UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool in_stored_order, long long& added,
                   long long& updated) override;
  Status Begin() override;
  Status Commit() override;
  Status Rollback() override;

 private:
  Status Connect(const std::string& name);
  Status FindInCatalog(bool& exists, std::string& layout, int& version);
  Status Create();
  Status CheckColumns();
  Status Touch();
  Status ReadRecord(const PGresult* result, int row, std::span<std::byte> record, std::int64_t& seq);
  std::string ColumnList(std::span<const std::size_t> fields) const;
  std::string AllColumns() const;
  std::string SelectList() const { return AllColumns() + (has_seq_ ? ", " + std::string(kSeqColumn) : ""); }
  std::string EqualityList(std::span<const std::size_t> fields, int first_parameter) const;
  std::string OrderColumns(std::size_t key) const;
  Status FetchBatch();

  const RecordLayout& layout_;
  const RecordCodec& codec_;
  const bool has_seq_;
  ServerConnection server_;
  ServerName name_;
  std::string table_;  // the quoted schema and table
  std::int64_t file_id_ = 0;
  bool writable_ = false;
  const RecordLayout* other_layout_ = nullptr;  // the known layout found instead of this one
  bool in_transaction_ = false;
  bool changed_ = false;  // written since the modification time was last set
  // A file this program made, which nobody else writes: its new records wait
  // here, in COPY's form, and go to the server in bulk before anything else
  // is asked of it, and at the latest at Commit. Their sequence numbers and
  // the uniqueness of their keys are worked out here.
  bool made_here_ = false;
  bool added_here_ = false;  // new records in the transaction in hand
  std::string pending_;
  long long pending_rows_ = 0;
  std::unordered_map<std::string, std::int64_t> added_per_key_;
  std::unordered_map<std::string, std::int64_t> committed_per_key_;
  Status Flush();
  // The parameters $1 and $2: the place and the file.
  void ParametersPlaceAndFile() {
    params_.Reset();
    params_.ClearTexts();
    params_.Add(name_.place);
    params_.Add(name_.file);
  }
  Parameters params_;
  std::vector<ColumnValue> columns_;

  // The reading in hand: its key's order, the bound it started from and the
  // batch of rows fetched.
  struct Scan {
    bool active = false;
    std::size_t key = 0;
    std::vector<std::size_t> order;  // fields that order it, with the sequence after them where there is one
    std::vector<std::string> bound;  // the key's bound, or the order's values of the last row fetched
    bool after_last = false;         // the bound is a last row's, to be passed over
    bool exhausted = false;
    ServerConnection::Result batch;
    int row = 0;
    bool own_snapshot = false;       // a read-only reading in one snapshot of its own
  } scan_;
};

std::string PostgresBackend::ColumnList(std::span<const std::size_t> fields) const {
  std::string s;
  for (auto i : fields) {
    if (!s.empty()) s += ", ";
    s += Quoted(layout_.fields[i].name);
  }
  return s;
}

std::string PostgresBackend::AllColumns() const {
  std::string s;
  for (const auto& f : layout_.fields) {
    if (!s.empty()) s += ", ";
    s += Quoted(f.name);
  }
  return s;
}

std::string PostgresBackend::EqualityList(std::span<const std::size_t> fields, int first_parameter) const {
  std::string s;
  int p = first_parameter;
  for (auto i : fields) {
    if (!s.empty()) s += " AND ";
    s += Quoted(layout_.fields[i].name) + " = $" + std::to_string(p++);
  }
  return s;
}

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
    if (r.sqlstate() == "42P01" || r.sqlstate() == "3F000") return Status::Ok();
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
  if (status.ok() && !exists) {
    if (access == Access::kReadOnly) {
      status = Status::Error(std::string(errors::kAbsent));
    } else {
      status = Create();
      made_here_ = status.ok() && access == Access::kCreateNew;
      if (status.ok()) status = FindInCatalog(exists, layout, version);
      if (status.ok() && !exists) status = Status::Error(std::string(errors::kAbsent));
    }
  }
  if (status.ok() && version > kFormatVersion) status = Status::Error(std::string(errors::kNewerVersion));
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
      status = Status::Error("no se puede escribir en él (permiso denegado)");
  }
  if (!status.ok()) {
    Close();
    return status;
  }
  return Status::Ok();
}

Status PostgresBackend::Create() {
  std::string sql = "CREATE TABLE " + table_ + " (";
  for (std::size_t i = 0; i < codec_.field_count(); ++i) sql += ColumnDefinition(codec_.field(i)) + ", ";
  if (has_seq_) sql += std::string(kSeqColumn) + " bigint NOT NULL, ";
  sql += "PRIMARY KEY (" + ColumnList(codec_.stored_key_fields()) + (has_seq_ ? ", " + std::string(kSeqColumn) : "") +
         "))" +
         // The comparison file's rows are rewritten by the second run: room
         // on their pages lets the server rewrite them in place.
         (layout_.created_when_absent ? " WITH (fillfactor = 50)" : "");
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
  for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
    if (k == layout_.stored_order_key) continue;
    statements.push_back("CREATE INDEX ON " + table_ + " (" + ColumnList(codec_.key_fields(k)) + ")");
  }
  // Creations take turns across the database: two programs may create the
  // catalog, the place or the file at the same moment.
  if (Status s = server_.Exec("BEGIN"); !s.ok()) return s;
  params_.Reset();
  params_.ClearTexts();
  params_.Add(kLockClass);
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
    if (status.ok()) {
      params_.Reset();
      params_.ClearTexts();
      params_.Add(name_.place);
      params_.Add(name_.file);
      params_.Add(std::string(layout_.name));
      params_.Add(static_cast<std::int64_t>(kFormatVersion));
      status = server_
                   .Run("INSERT INTO ampgen.record_files (place, file, layout, format_version) "
                        "VALUES ($1, $2, $3, $4)",
                        params_)
                   .status();
    }
  }
  if (!status.ok()) {
    const std::string state = server_.last_sqlstate();
    server_.Exec("ROLLBACK").Ignore();
    if (state == "42P07")
      return Status::Error("no se puede crear: ya hay en el lugar una tabla con ese nombre que no es un archivo de "
                           "registros");
    return status;
  }
  return server_.Exec("COMMIT");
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
  pending_rows_ = 0;
  added_per_key_.clear();
  committed_per_key_.clear();
  made_here_ = false;
  if (server_.connected() && changed_ && !in_transaction_) Touch().Ignore();
  server_.Disconnect();  // an open transaction is rolled back
  in_transaction_ = false;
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

Status PostgresBackend::Count(std::int64_t& count) {
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  auto r = server_.Run("SELECT count(*) FROM " + table_, params_);
  if (!r.ok()) return r.status();
  count = std::strtoll(r.value(0, 0), nullptr, 10);
  return Status::Ok();
}

Status PostgresBackend::ReadRecord(const PGresult* result, int row, std::span<std::byte> record, std::int64_t& seq) {
  const int n = static_cast<int>(layout_.fields.size());
  for (int column = 0; column < n; ++column) {
    ColumnValue& v = columns_[static_cast<std::size_t>(column)];
    const char* text = PQgetvalue(result, row, column);
    const FieldSpec& f = layout_.fields[static_cast<std::size_t>(column)];
    switch (f.kind) {
      case FieldKind::kText:
        v.type = ColumnValue::Type::kText;
        v.text = std::string_view(text, static_cast<std::size_t>(PQgetlength(result, row, column)));
        break;
      case FieldKind::kPacked:
        if (f.places == 0) {
          v.type = ColumnValue::Type::kInteger;
          v.integer = std::strtoll(text, nullptr, 10);
        } else {
          v.type = ColumnValue::Type::kReal;
          v.real = std::strtod(text, nullptr);
        }
        break;
      case FieldKind::kLong:
      case FieldKind::kByte:
        v.type = ColumnValue::Type::kInteger;
        v.integer = std::strtoll(text, nullptr, 10);
        break;
    }
  }
  seq = has_seq_ ? std::strtoll(PQgetvalue(result, row, n), nullptr, 10) : 0;
  return codec_.Decode(columns_, record);
}

std::string PostgresBackend::OrderColumns(std::size_t key) const {
  std::string order = ColumnList(codec_.key_fields(key));
  if (key != layout_.stored_order_key) order += ", " + ColumnList(codec_.stored_key_fields());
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
  // A reading of a file open only for reading sees one committed state from
  // its first row to its last, whatever writers do meanwhile.
  if (!writable_ && !in_transaction_) {
    if (Status s = server_.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !s.ok()) return s;
    scan_.own_snapshot = true;
  }
  scan_.active = true;
  return Status::Ok();
}

Status PostgresBackend::FetchBatch() {
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  params_.Reset();
  params_.ClearTexts();
  for (const auto& b : scan_.bound) params_.Add(b);
  std::string placeholders;
  for (std::size_t i = 0; i < scan_.bound.size(); ++i) placeholders += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
  // The first batch starts at the key's bound; each later one right after
  // the last row fetched, in the whole order, which no two rows share.
  std::string where;
  if (!scan_.after_last) {
    where = "(" + ColumnList(codec_.key_fields(scan_.key)) + ") >= (" + placeholders + ")";
  } else {
    where = "(" + ColumnList(scan_.order) + (has_seq_ ? ", " + std::string(kSeqColumn) : "") + ") > (" +
            placeholders + ")";
  }
  scan_.batch = server_.Run("SELECT " + SelectList() + " FROM " + table_ + " WHERE " + where + " ORDER BY " +
                                OrderColumns(scan_.key) + " LIMIT " + std::to_string(kScanBatch),
                            params_);
  scan_.row = 0;
  if (!scan_.batch.ok()) return scan_.batch.status();
  if (scan_.batch.rows() < kScanBatch) scan_.exhausted = true;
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
  Status status = ReadRecord(scan_.batch.get(), scan_.row++, record, seq);
  if (!status.ok()) {
    EndScan();
    return status;
  }
  found = true;
  return Status::Ok();
}

void PostgresBackend::EndScan() {
  if (scan_.own_snapshot && server_.connected()) server_.Exec("COMMIT").Ignore();
  scan_.own_snapshot = false;
  scan_.active = false;
  scan_.batch = {};
}

Status PostgresBackend::Find(std::size_t key, std::span<const ColumnValue> equal, std::span<std::byte> record,
                             std::int64_t& seq, bool& found) {
  found = false;
  params_.Reset();  if (Status flushed = Flush(); !flushed.ok()) return flushed;

  for (const auto& v : equal) params_.Add(v);
  std::string order = ColumnList(codec_.stored_key_fields());
  if (has_seq_) order += ", " + std::string(kSeqColumn);
  auto r = server_.Prepared("find" + std::to_string(key),
                            "SELECT " + SelectList() + " FROM " + table_ + " WHERE " +
                                EqualityList(codec_.key_fields(key), 1) + " ORDER BY " + order + " LIMIT 1",
                            params_);
  if (!r.ok()) return r.status();
  if (r.rows() == 0) return Status::Ok();
  Status decoded = ReadRecord(r.get(), 0, record, seq);
  found = decoded.ok();
  return decoded;
}

Status PostgresBackend::Flush() {
  if (pending_rows_ == 0) return Status::Ok();
  Status s = server_.CopyLines("COPY " + table_ + " (" + AllColumns() + (has_seq_ ? ", " + std::string(kSeqColumn) : "") +
                                   ") FROM STDIN",
                               pending_);
  pending_.clear();
  pending_rows_ = 0;
  return s;
}

Status PostgresBackend::Insert(std::span<const ColumnValue> row, std::int64_t& seq) {
  if (made_here_ && in_transaction_) {
    std::string key;
    for (auto i : codec_.stored_key_fields()) AppendCopyValue(key, row[i]);
    auto& added = added_per_key_[key];
    if (!has_seq_ && added > 0) return Status::Error(std::string(errors::kDuplicateKey));
    seq = has_seq_ ? added + 1 : 0;
    ++added;
    for (const auto& v : row) AppendCopyValue(pending_, v);
    if (has_seq_) pending_ += std::to_string(seq);
    else pending_.pop_back();  // the tab after the last value
    pending_ += '\n';
    changed_ = true;
    added_here_ = true;
    if (++pending_rows_ >= 20000) return Flush();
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
    sql = "INSERT INTO " + table_ + " (" + AllColumns() + ", " + std::string(kSeqColumn) + ") SELECT " + values +
          ", coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " + table_ + " WHERE " + where +
          " RETURNING " + std::string(kSeqColumn);
  } else {
    sql = "INSERT INTO " + table_ + " (" + AllColumns() + ") VALUES (" + values + ")";
  }
  auto r = server_.Prepared("insert", sql, params_);
  if (!r.ok()) return r.sqlstate() == "23505" ? Status::Error(std::string(errors::kDuplicateKey)) : r.status();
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
  std::string where = EqualityList(codec_.stored_key_fields(), p);
  p += static_cast<int>(stored_key.size());
  if (has_seq_) {
    params_.Add(seq);
    where += " AND " + std::string(kSeqColumn) + " = $" + std::to_string(p);
  }
  auto r = server_.Prepared("update", "UPDATE " + table_ + " SET " + assignments + " WHERE " + where, params_);
  if (!r.ok()) return r.sqlstate() == "23505" ? Status::Error(std::string(errors::kDuplicateKey)) : r.status();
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
                            "INSERT INTO " + table_ + " (" + AllColumns() + ") VALUES (" + values + ") ON CONFLICT (" +
                                ColumnList(codec_.stored_key_fields()) + ") DO UPDATE SET " + assignments +
                                " RETURNING xmax <> 0",
                            params_);
  if (!r.ok()) return r.status();
  updated = std::strcmp(r.value(0, 0), "t") == 0;
  changed_ = true;
  return Status::Ok();
}

Status PostgresBackend::UpsertAll(RowFeed& feed, std::span<const std::size_t> replaced, bool /*in_stored_order*/,
                                  long long& added, long long& updated) {
  if (Status flushed = Flush(); !flushed.ok()) return flushed;
  // The rows travel in one COPY into a temporary table, and are merged from
  // there by one statement per round: the first row of each stored key, then
  // the second of each that has more, and so on, which is what merging them
  // one after the other would do.
  Status status = server_.Exec("CREATE TEMPORARY TABLE IF NOT EXISTS ampgen_feed AS SELECT " + AllColumns() +
                               ", 0::bigint AS ampgen_n FROM " + table_ + " WITH NO DATA");
  if (status.ok()) status = server_.Exec("TRUNCATE ampgen_feed");
  // A file's rows are sorted, grouped and joined in memory rather than in
  // temporary files: for this transaction only, so the server's own setting
  // holds for everything else.
  if (status.ok()) status = server_.Exec("SET LOCAL work_mem = '256MB'");
  if (status.ok()) status = server_.CopyIn("COPY ampgen_feed (" + AllColumns() + ", ampgen_n) FROM STDIN", feed,
                                           layout_.fields.size());
  // The planner knows nothing of a temporary table's rows until told.
  if (status.ok()) status = server_.Exec("ANALYZE ampgen_feed");
  if (!status.ok()) return status;
  const std::string key = ColumnList(codec_.stored_key_fields());
  std::string assignments;
  for (auto i : replaced) {
    const std::string column = Quoted(layout_.fields[i].name);
    assignments += (assignments.empty() ? "" : ", ") + column + " = EXCLUDED." + column;
  }
  const std::string merge_head = "WITH merged AS (INSERT INTO " + table_ + " (" + AllColumns() + ") SELECT " +
                                 AllColumns() + " FROM ";
  const std::string merge_tail = " ON CONFLICT (" + key + ") DO UPDATE SET " + assignments +
                                 " RETURNING xmax <> 0 AS was_there) SELECT count(*) FILTER (WHERE was_there), "
                                 "count(*) FILTER (WHERE NOT was_there) FROM merged";
  auto count = [&](const ServerConnection::Result& r) {
    updated += std::strtoll(r.value(0, 0), nullptr, 10);
    added += std::strtoll(r.value(0, 1), nullptr, 10);
  };
  params_.Reset();
  auto repeated = server_.Run("SELECT coalesce(max(n), 0) FROM (SELECT count(*) AS n FROM ampgen_feed GROUP BY " +
                                  key + ") k",
                              params_);
  if (!repeated.ok()) return repeated.status();
  const long long rounds = std::strtoll(repeated.value(0, 0), nullptr, 10);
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
    // Into an empty comparison there is nothing to rewrite and nothing to look for.
    auto any = server_.Run("SELECT EXISTS (SELECT 1 FROM " + table_ + ")", params_);
    if (!any.ok()) return any.status();
    const bool empty = std::strcmp(any.value(0, 0), "t") != 0;
    if (!empty) {
      auto rewritten =
          server_.Run("UPDATE " + table_ + " t SET " + set + " FROM ampgen_feed f WHERE " + match, params_);
      if (!rewritten.ok()) return rewritten.status();
      updated += rewritten.affected();
    }
    auto inserted = server_.Run("INSERT INTO " + table_ + " (" + AllColumns() + ") SELECT " + AllColumns() +
                                    " FROM ampgen_feed f" +
                                    (empty ? "" : " WHERE NOT EXISTS (SELECT 1 FROM " + table_ + " t WHERE " + match + ")") +
                                    " ORDER BY " + key,
                                params_);
    if (!inserted.ok()) return inserted.status();
    added += inserted.affected();
  } else {
    for (long long round = 1; round <= rounds; ++round) {
      params_.Reset();
      params_.Add(static_cast<std::int64_t>(round));
      auto r = server_.Run(merge_head + "(SELECT *, row_number() OVER (PARTITION BY " + key +
                               " ORDER BY ampgen_n) AS ampgen_turn FROM ampgen_feed) f WHERE ampgen_turn = $1 "
                               "ORDER BY " + key + merge_tail,
                           params_);
      if (!r.ok()) return r.status();
      count(r);
    }
  }
  changed_ = true;
  return server_.Exec("TRUNCATE ampgen_feed");
}

Status PostgresBackend::Begin() {
  if (scan_.own_snapshot) EndScan();
  if (Status s = server_.Exec("BEGIN"); !s.ok()) return s;
  in_transaction_ = true;
  if (!writable_) return Status::Ok();
  // Writers of one file take turns, a transaction at a time: the file's
  // lock is held until the transaction ends. Readers do not take it and are
  // not held up.
  params_.Reset();
  params_.Add(static_cast<std::int64_t>(kLockClass));
  params_.Add(file_id_);
  auto tried = server_.Run("SELECT pg_try_advisory_xact_lock($1::integer, $2::integer)", params_);
  Status s = tried.status();
  if (s.ok() && std::strcmp(tried.value(0, 0), "t") != 0) {
    // Another program is writing the file: say who, and wait for its turn to end.
    auto holder = server_.Run(
        "SELECT coalesce(nullif(a.application_name, ''), 'ampgen') || ' de ' || a.usename || ' en ' || "
        "coalesce(host(a.client_addr), 'el servidor') FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.classid = $1::integer::oid AND l.objid = $2::integer::oid "
        "AND l.objsubid = 2 AND l.granted LIMIT 1",
        params_);
    const std::string who = holder.ok() && holder.rows() > 0 ? holder.value(0, 0) : "otro programa";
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
  if (!s.ok()) {
    Rollback().Ignore();
    return s;
  }
  in_transaction_ = false;
  Status committed = server_.Commit();
  if (made_here_) {
    if (committed.ok())
      committed_per_key_ = added_per_key_;
    else
      added_per_key_ = committed_per_key_;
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
  pending_.clear();
  pending_rows_ = 0;
  if (made_here_) added_per_key_ = committed_per_key_;
  added_here_ = false;
  return server_.Exec("ROLLBACK");
}

}  // namespace

std::unique_ptr<StoreBackend> MakePostgresBackend(const RecordLayout& layout, const RecordCodec& codec) {
  return std::make_unique<PostgresBackend>(layout, codec);
}

}  // namespace records
