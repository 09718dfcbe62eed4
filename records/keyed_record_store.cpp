#include "records/keyed_record_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "records/amn_record.h"
#include "records/amp_record.h"
#include "records/amv_record.h"
#include "records/latin1.h"

namespace records {
namespace {

// Marks a database as one of this program's record files ("AMPG").
constexpr int kApplicationId = 0x414D5047;
constexpr int kFormatVersion = 1;
// The sequence column that keeps records with equal stored-order keys apart.
constexpr std::string_view kSeqColumn = "SEQ";

std::atomic<int> g_busy_timeout_ms{10000};
std::atomic<FaultInjector*> g_injector{nullptr};

const RecordLayout* const kKnownLayouts[] = {&kAmpLayout, &kAmnLayout, &kAmvLayout};

std::string Quoted(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }

std::string DescribeErrno(int error) {
  switch (error) {
    case ENOENT: return "no existe";
    case EACCES:
    case EPERM: return "permiso denegado";
    case ENOTDIR: return "una parte de la ruta no es un directorio";
    case ENAMETOOLONG: return "el nombre es demasiado largo";
    case EROFS: return "el sistema de archivos es de solo lectura";
    case ENOSPC: return "el disco está lleno";
    case EISDIR: return "es un directorio";
    case EBUSY: return "está en uso";
    default: return std::strerror(error);
  }
}

std::string DescribeSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "está bloqueado por otro proceso";
    case SQLITE_NOTADB: return "no es un archivo de registros";
    case SQLITE_CORRUPT: return "está dañado";
    case SQLITE_READONLY: return "no se puede escribir en él";
    case SQLITE_CANTOPEN: return "no se puede abrir";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "permiso denegado";
    case SQLITE_FULL: return "el disco está lleno";
    case SQLITE_IOERR: return "error de lectura o escritura en el disco";
    case SQLITE_CONSTRAINT: return "los datos no cumplen las reglas del archivo";
    case SQLITE_NOMEM: return "no hay memoria suficiente";
    default: return "error de la base de datos";
  }
}

std::int64_t PowerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// The first control character of a text, which the stored order does not
// cover; npos when there is none.
std::size_t FirstControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20) return i;
  return std::string_view::npos;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Binds a text without its trailing blanks. ASCII, the common case, is bound
// where it stands; anything else is converted into `scratch`. Either must
// stay as it is until the statement has run, which it does: every parameter
// is bound afresh before each step.
void BindText(sqlite3_stmt* stmt, int parameter, std::string_view latin1, std::string& scratch) {
  latin1 = TrimTrailingBlanks(latin1);
  if (latin1.empty()) {
    sqlite3_bind_text(stmt, parameter, "", 0, SQLITE_STATIC);  // a null pointer would bind NULL
    return;
  }
  if (IsAscii(latin1)) {
    sqlite3_bind_text(stmt, parameter, latin1.data(), static_cast<int>(latin1.size()), SQLITE_STATIC);
    return;
  }
  scratch = Latin1ToUtf8(latin1);
  sqlite3_bind_text(stmt, parameter, scratch.data(), static_cast<int>(scratch.size()), SQLITE_STATIC);
}

enum class TextProblem { kNone, kNotLatin1, kTooLong, kControl };

// Writes a stored UTF-8 text into its field as ISO-8859-1, padded with blanks.
TextProblem DecodeText(std::string_view utf8, char* field, std::size_t size) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return TextProblem::kNotLatin1;
      const auto trail = static_cast<unsigned char>(utf8[i + 1]);
      if ((trail & 0xC0) != 0x80) return TextProblem::kNotLatin1;
      c = static_cast<unsigned char>(((c & 0x03) << 6) | (trail & 0x3F));
      ++i;
    } else if (c < 0x20) {
      return TextProblem::kControl;
    }
    if (n < size) {
      field[n++] = static_cast<char>(c);
    } else if (c != ' ') {
      return TextProblem::kTooLong;  // trailing blanks beyond the width are no loss
    }
  }
  std::memset(field + n, kBlank, size - n);
  return TextProblem::kNone;
}

std::string_view FieldBytes(std::span<const std::byte> record, const FieldSpec& f) {
  return {reinterpret_cast<const char*>(record.data()) + f.offset, f.size};
}
std::span<unsigned char> FieldSpan(std::span<std::byte> record, const FieldSpec& f) {
  return {reinterpret_cast<unsigned char*>(record.data()) + f.offset, f.size};
}

std::vector<const FieldSpec*> FieldsOfKey(const RecordLayout& layout, const KeySpec& key) {
  std::vector<const FieldSpec*> out;
  for (auto component : key.components) {
    if (const auto* f = layout.FindField(component)) {
      out.push_back(f);
    } else if (const auto* g = layout.FindGroup(component)) {
      for (const auto& member : layout.fields)
        if (member.offset >= g->offset && member.offset < g->offset + g->size) out.push_back(&member);
    }
  }
  return out;
}

std::string ColumnList(const std::vector<const FieldSpec*>& fields) {
  std::string s;
  for (const auto* f : fields) {
    if (!s.empty()) s += ", ";
    s += Quoted(f->name);
  }
  return s;
}

std::string EqualityList(const std::vector<const FieldSpec*>& fields) {
  std::string s;
  for (const auto* f : fields) {
    if (!s.empty()) s += " AND ";
    s += Quoted(f->name) + " = ?";
  }
  return s;
}

std::string ColumnDefinition(const FieldSpec& f) {
  const std::string name = Quoted(f.name);
  switch (f.kind) {
    case FieldKind::kText:
      return name + " TEXT NOT NULL DEFAULT '' COLLATE RTRIM CHECK (length(" + name + ") <= " +
             std::to_string(f.size) + ")";
    case FieldKind::kPacked: {
      const auto max = packed::MaxUnscaled(f.size);
      if (f.places == 0)
        return name + " INTEGER NOT NULL DEFAULT 0 CHECK (abs(" + name + ") <= " + std::to_string(max) + ")";
      return name + " REAL NOT NULL DEFAULT 0 CHECK (abs(" + name + ") <= " + std::to_string(max) + ".0 / " +
             std::to_string(PowerOfTen(f.places)) + ")";
    }
    case FieldKind::kLong:
      return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN -2147483648 AND 2147483647)";
    case FieldKind::kByte:
      return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN 0 AND 255)";
  }
  return name;
}

// The statement that makes a layout's table. The schema check compares a
// file's table with it, so that every value read is of its field's type,
// present and within the field.
std::string TableDefinition(const RecordLayout& layout) {
  std::string sql = "CREATE TABLE " + Quoted(layout.name) + " (";
  for (const auto& f : layout.fields) sql += ColumnDefinition(f) + ", ";
  const auto stored = FieldsOfKey(layout, layout.keys[layout.stored_order_key]);
  if (!layout.stored_order_unique) sql += std::string(kSeqColumn) + " INTEGER NOT NULL, ";
  sql += "PRIMARY KEY (" + ColumnList(stored) + (layout.stored_order_unique ? "" : ", " + std::string(kSeqColumn)) +
         ")) WITHOUT ROWID, STRICT";
  return sql;
}

// The name as SQLite is given it: a path, never a URI. SQLite takes a name
// that starts with "file:" for a URI, and ":memory:" for no file at all; with
// a directory in front every name is the file it names.
std::string SqlitePath(const std::string& name) { return name.front() == '/' ? name : "./" + name; }

bool IsHalfWritten(int rc) {
  return rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_READONLY_CANTINIT;
}

}  // namespace

void SetFaultInjector(FaultInjector* injector) { g_injector.store(injector); }
void KeyedRecordStore::SetBusyTimeout(int milliseconds) { g_busy_timeout_ms.store(milliseconds); }

// The statements of an open file, prepared once and kept until Close.
struct KeyedRecordStore::Statements {
  std::vector<std::vector<const FieldSpec*>> key_fields;  // per key, groups as their members
  std::vector<const FieldSpec*> all_fields;
  bool has_seq = false;
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* next_seq = nullptr;
  std::vector<sqlite3_stmt*> get;
  std::vector<sqlite3_stmt*> scan;
  std::vector<std::string> scratch;  // per parameter number: converted texts bound until the step

  const std::vector<const FieldSpec*>& stored_key(const RecordLayout& l) const { return key_fields[l.stored_order_key]; }

  ~Statements() {
    for (auto* s : {count, insert, update, next_seq}) sqlite3_finalize(s);
    for (auto* s : get) sqlite3_finalize(s);
    for (auto* s : scan) sqlite3_finalize(s);
  }
};

KeyedRecordStore::KeyedRecordStore(const RecordLayout& layout, const FileNameVariable& name,
                                   std::span<std::byte> buffer)
    : layout_(layout),
      name_(name),
      buffer_(buffer),
      current_(new std::byte[layout.record_size]),
      scratch_(new std::byte[layout.record_size]) {}

KeyedRecordStore::~KeyedRecordStore() { Close(); }

Status KeyedRecordStore::Failure(std::string_view what, int rc) {
  std::string reason = DescribeSqlite(rc);
  // SQLite's own words add nothing when the file is no database at all.
  if (db_ != nullptr && (rc & 0xFF) != SQLITE_NOTADB) {
    const char* detail = sqlite3_errmsg(db_);
    if (detail != nullptr && *detail != '\0') reason += std::string(" (") + detail + ")";
  }
  if (!what.empty()) reason = std::string(what) + ": " + reason;
  return Status::Error(std::move(reason));
}

Status KeyedRecordStore::Exec(std::string_view sql) {
  const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::Ok() : Failure("", rc);
}

sqlite3_stmt* KeyedRecordStore::Prepare(const std::string& sql, Status& status) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) status = Failure("", rc);
  return stmt;
}

Status KeyedRecordStore::Injected(FaultInjector::Operation op) {
  if (auto* injector = g_injector.load()) {
    if (auto reason = injector->Before(layout_.name, op)) return Status::Error(*reason);
  }
  return Status::Ok();
}

Status KeyedRecordStore::Open(Access access) {
  if (db_ != nullptr) return Status::Error("ya está abierto");
  const std::string name(TrimTrailingBlanks(name_.view()));
  if (name.empty()) return Status::Error("no tiene nombre");

  if (access == Access::kLayoutDefault && !layout_.created_when_absent) access = Access::kReadOnly;

  struct stat st {};
  const bool exists = ::stat(name.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Status::Error(DescribeErrno(errno));
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Status::Error("es un directorio");
    if (!S_ISREG(st.st_mode)) return Status::Error("no es un archivo normal");
    if (access == Access::kCreateNew) return Status::Error("ya existe");
    if (::access(name.c_str(), access == Access::kReadOnly ? R_OK : R_OK | W_OK) != 0)
      return Status::Error(DescribeErrno(errno));
  } else if (access == Access::kReadOnly) {
    return Status::Error("no existe");
  } else {
    const auto slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return Status::Error("su directorio no existe");
    if (::access(directory.c_str(), W_OK) != 0) return Status::Error("no se puede crear: " + DescribeErrno(errno));
  }
  Status status = OpenConnection(name, access);
  if (!status.ok() && !exists) {
    // What this open created and could not initialise holds nothing: it goes
    // again, so that no empty file takes the name. One that another program
    // has filled meanwhile stays.
    struct stat made {};
    if (::stat(name.c_str(), &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0) {
      ::unlink(name.c_str());
      ::unlink((name + "-journal").c_str());
    }
  }
  return status;
}

Status KeyedRecordStore::OpenConnection(const std::string& name, Access access) {
  writable_ = access != Access::kReadOnly;
  other_layout_ = nullptr;
  const int flags = (writable_ ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  Status status = Connect(name, flags);
  if (status.ok() && !writable_) {
    // A program that died inside a transaction leaves it half written, with
    // the journal that undoes it; undoing it takes a writer, once.
    const int rc = FirstRead();
    if (IsHalfWritten(rc)) {
      Close();
      status = Connect(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
      const int repaired = status.ok() ? FirstRead() : SQLITE_CANTOPEN;
      Close();
      if (repaired != SQLITE_OK)
        return Status::Error("quedó a medio escribir y no se pudo reparar: " + DescribeSqlite(repaired) +
                             (::access(name.c_str(), W_OK) != 0 ? " (hace falta permiso de escritura)" : ""));
      status = Connect(name, flags);
    }
  }
  if (!status.ok()) return status;
  // The file the name named when it was opened; a commit checks that it still does.
  struct stat st {};
  opened_device_ = ::stat(name.c_str(), &st) == 0 ? st.st_dev : 0;
  opened_inode_ = st.st_ino;

  if (status.ok() && writable_) status = CreateSchemaIfEmpty();
  if (status.ok()) status = CheckSchema();
  if (status.ok() && writable_) {
    // The comparison file is written while others may read it: a write-ahead
    // log lets them, and keeps the file whole if the program dies.
    if (layout_.created_when_absent) status = Exec("PRAGMA journal_mode = WAL");
    if (status.ok()) status = Exec("PRAGMA synchronous = FULL");
    if (status.ok()) status = Exec("PRAGMA cache_size = -65536");
  }
  if (!status.ok()) {
    Close();
    return status;
  }

  statements_ = std::make_unique<Statements>();
  auto& s = *statements_;
  for (const auto& key : layout_.keys) s.key_fields.push_back(FieldsOfKey(layout_, key));
  for (const auto& f : layout_.fields) s.all_fields.push_back(&f);
  s.has_seq = !layout_.stored_order_unique;
  s.get.assign(layout_.keys.size(), nullptr);
  s.scan.assign(layout_.keys.size(), nullptr);
  s.scratch.resize(2 * layout_.fields.size() + 2);
  has_current_ = false;
  return Status::Ok();
}

Status KeyedRecordStore::Connect(const std::string& name, int flags) {
  const int rc = sqlite3_open_v2(SqlitePath(name).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Status failure = Status::Error(DescribeSqlite(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return failure;
  }
  // Every open waits alike for another program's lock.
  sqlite3_busy_timeout(db_, g_busy_timeout_ms.load());
  opened_name_ = name;
  return Status::Ok();
}

int KeyedRecordStore::FirstRead() {
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &probe, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe) == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(db_);
  sqlite3_finalize(probe);
  return rc;
}

Status KeyedRecordStore::StillNamed() const {
  struct stat st {};
  if (::stat(opened_name_.c_str(), &st) != 0 || st.st_dev != opened_device_ || st.st_ino != opened_inode_)
    return Status::Error("el archivo fue borrado o reemplazado por otro programa");
  return Status::Ok();
}

Status KeyedRecordStore::CreateSchemaIfEmpty() {
  Status status = Exec("BEGIN IMMEDIATE");
  if (!status.ok()) return status;
  // Another process may have created the file a moment ago; only an empty
  // database gets a schema, and only inside this transaction.
  sqlite3_stmt* probe = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_schema", -1, &probe, nullptr);
  bool empty = false;
  if (rc == SQLITE_OK && (rc = sqlite3_step(probe)) == SQLITE_ROW) empty = sqlite3_column_int64(probe, 0) == 0;
  sqlite3_finalize(probe);
  if (rc != SQLITE_ROW) {
    status = Failure("", rc);
    Exec("ROLLBACK").Ignore();
    return status;
  }
  if (empty) {
    int app_id = 0;
    sqlite3_stmt* id = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &id, nullptr) == SQLITE_OK && sqlite3_step(id) == SQLITE_ROW)
      app_id = sqlite3_column_int(id, 0);
    sqlite3_finalize(id);
    if (app_id != 0 && app_id != kApplicationId) {
      Exec("ROLLBACK").Ignore();
      return Status::Error("no es un archivo de registros");
    }
    std::string sql = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                      "; PRAGMA user_version = " + std::to_string(kFormatVersion) + "; " + TableDefinition(layout_) +
                      ";";
    for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
      if (k == layout_.stored_order_key) continue;
      sql += " CREATE INDEX " + Quoted(std::string(layout_.name) + "_" + std::string(layout_.keys[k].name)) + " ON " +
             Quoted(layout_.name) + " (" + ColumnList(FieldsOfKey(layout_, layout_.keys[k])) + ");";
    }
    status = Exec(sql);
    if (!status.ok()) {
      Exec("ROLLBACK").Ignore();
      return status;
    }
  }
  return Exec("COMMIT");
}

Status KeyedRecordStore::CheckSchema() {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &stmt, nullptr);
  int app_id = 0;
  if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) app_id = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return (rc & 0xFF) == SQLITE_NOTADB ? Status::Error("no es un archivo de registros") : Failure("", rc);
  if (app_id != kApplicationId) return Status::Error("no es un archivo de registros");

  rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &stmt, nullptr);
  int version = 0;
  if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) version = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  if (version > kFormatVersion) return Status::Error("lo escribió una versión más reciente del programa");

  auto has_table = [&](std::string_view table) {
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &q, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(q) == SQLITE_ROW;
    }
    sqlite3_finalize(q);
    return found;
  };
  if (!has_table(layout_.name)) {
    for (const auto* other : kKnownLayouts) {
      if (other != &layout_ && has_table(other->name)) {
        other_layout_ = other;
        return Status::Error("es " + std::string(other->description) + " (" + std::string(other->name) + "), no " +
                             std::string(layout_.description) + " (" + std::string(layout_.name) + ")");
      }
    }
    return Status::Error("no es un archivo de registros");
  }

  std::vector<std::string> expected;
  for (const auto& f : layout_.fields) expected.emplace_back(f.name);
  if (!layout_.stored_order_unique) expected.emplace_back(kSeqColumn);
  std::vector<std::string> actual;
  rc = sqlite3_prepare_v2(db_, ("PRAGMA table_info(" + Quoted(layout_.name) + ")").c_str(), -1, &stmt, nullptr);
  while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    actual.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  if (actual != expected)
    return Status::Error("la tabla " + std::string(layout_.name) + " no tiene las columnas de " +
                         std::string(layout_.description));

  // The right columns are not enough: a table rebuilt by another tool may
  // hold NULLs, texts in number columns or fractions in integer ones, which
  // reading would silently turn into blanks and zeros. Only the table as the
  // store makes it guarantees every value's type and range.
  std::string definition;
  rc = sqlite3_prepare_v2(db_, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, layout_.name.data(), static_cast<int>(layout_.name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
      definition = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  if (definition != TableDefinition(layout_)) {
    for (const auto& f : layout_.fields) {
      if (definition.find(ColumnDefinition(f) + ", ") == std::string::npos)
        return Status::Error("la columna " + std::string(f.name) + " de la tabla " + std::string(layout_.name) +
                             " no tiene el tipo y las reglas de los archivos de registros");
    }
    return Status::Error("la tabla " + std::string(layout_.name) +
                         " no está definida como la de los archivos de registros (STRICT, clave)");
  }
  return Status::Ok();
}

void KeyedRecordStore::Close() {
  scan_ = nullptr;
  statements_.reset();
  // The write-ahead log serves readers while the comparison file is being
  // written; at rest the file goes back to a plain journal, so that readers,
  // which cannot clean up after a log, leave nothing beside it. With other
  // connections still open the switch does not happen, and that is fine.
  if (db_ != nullptr && writable_ && layout_.created_when_absent) Exec("PRAGMA journal_mode = DELETE").Ignore();
  if (db_ != nullptr) sqlite3_close_v2(db_);  // an open transaction is rolled back
  db_ = nullptr;
  has_current_ = false;
}

Status KeyedRecordStore::Records(std::int32_t& count) {
  if (db_ == nullptr) return Status::Error("no está abierto");
  Status status;
  auto& stmt = statements_->count;
  if (stmt == nullptr) stmt = Prepare("SELECT count(*) FROM " + Quoted(layout_.name), status);
  if (!status.ok()) return status;
  const int rc = sqlite3_step(stmt);
  const std::int64_t n = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_reset(stmt);
  if (rc != SQLITE_ROW) return Failure("", rc);
  if (n > INT32_MAX) return Status::Error("tiene más registros de los que se pueden contar");
  count = static_cast<std::int32_t>(n);
  return Status::Ok();
}

void KeyedRecordStore::Clear(ClearMode mode) {
  for (const auto& f : layout_.fields) {
    auto bytes = FieldSpan(buffer_, f);
    switch (f.kind) {
      case FieldKind::kText: std::memset(bytes.data(), mode == ClearMode::kPlain ? kBlank : 0, bytes.size()); break;
      case FieldKind::kPacked:
        if (mode == ClearMode::kPlain)
          packed::EncodeUnscaled(0, bytes);
        else
          packed::SetLowest(bytes);
        break;
      case FieldKind::kLong: {
        Long value;
        value = mode == ClearMode::kPlain ? 0 : INT32_MIN;
        std::memcpy(bytes.data(), value.bytes, 4);
        break;
      }
      case FieldKind::kByte: bytes[0] = 0; break;
    }
  }
}

Status KeyedRecordStore::BindRecord(sqlite3_stmt* stmt, std::span<const std::byte> record, int first_parameter,
                                    bool skip_stored_key) {
  int p = first_parameter;
  for (const auto& f : layout_.fields) {
    if (skip_stored_key && InStoredKey(f)) continue;
    const auto bytes = FieldBytes(record, f);
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    switch (f.kind) {
      case FieldKind::kText: {
        if (const auto at = FirstControl(bytes); at != std::string_view::npos)
          return Status::Error("el campo " + std::string(f.name) + " contiene un carácter de control (código " +
                               std::to_string(static_cast<unsigned char>(bytes[at])) + ")");
        BindText(stmt, p, bytes, statements_->scratch[static_cast<std::size_t>(p)]);
        break;
      }
      case FieldKind::kPacked: {
        const std::span<const unsigned char> field(u, f.size);
        if (!packed::IsCanonical(field))
          return Status::Error("el campo " + std::string(f.name) + " no contiene un decimal empaquetado válido");
        const std::int64_t unscaled = *packed::DecodeUnscaled(field);
        if (f.places == 0)
          sqlite3_bind_int64(stmt, p, unscaled);
        else
          sqlite3_bind_double(stmt, p, static_cast<double>(unscaled) / static_cast<double>(PowerOfTen(f.places)));
        break;
      }
      case FieldKind::kLong: {
        Long value;
        std::memcpy(value.bytes, u, 4);
        sqlite3_bind_int64(stmt, p, static_cast<std::int32_t>(value));
        break;
      }
      case FieldKind::kByte: sqlite3_bind_int(stmt, p, u[0]); break;
    }
    ++p;
  }
  return Status::Ok();
}

// Binds the key's components. For positioning (Set) a component with a
// control character, which no stored text holds, is bound as the part before
// it, and the components after it as the lowest text: exactly the records
// that are not below the buffer's value are then at or above the bound. For
// an equality (Get) such a component can match nothing.
Status KeyedRecordStore::BindKey(sqlite3_stmt* stmt, std::size_t key, std::span<const std::byte> record,
                                 bool positioning, int first_parameter, bool& impossible) {
  impossible = false;
  int p = first_parameter;
  bool lowest_from_here = false;
  for (const auto* f : statements_->key_fields[key]) {
    std::string_view text = FieldBytes(record, *f);
    if (lowest_from_here) {
      text = {};
    } else if (const auto at = FirstControl(text); at != std::string_view::npos) {
      if (!positioning) {
        impossible = true;
        return Status::Ok();
      }
      text = text.substr(0, at);
      lowest_from_here = true;
    }
    BindText(stmt, p, text, statements_->scratch[static_cast<std::size_t>(p)]);
    ++p;
  }
  return Status::Ok();
}

Status KeyedRecordStore::ReadRow(sqlite3_stmt* stmt, std::span<std::byte> record, std::int64_t& seq) {
  int column = 0;
  for (const auto& f : layout_.fields) {
    auto bytes = FieldSpan(record, f);
    const std::string field = "el campo " + std::string(f.name);
    switch (f.kind) {
      case FieldKind::kText: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const std::string_view utf8(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        switch (DecodeText(utf8, reinterpret_cast<char*>(bytes.data()), f.size)) {
          case TextProblem::kNone: break;
          case TextProblem::kNotLatin1: return Status::Error(field + " tiene caracteres que no son ISO-8859-1");
          case TextProblem::kTooLong:
            return Status::Error(field + " tiene más de " + std::to_string(f.size) + " caracteres");
          case TextProblem::kControl: return Status::Error(field + " contiene un carácter de control");
        }
        break;
      }
      case FieldKind::kPacked: {
        std::int64_t unscaled = 0;
        if (f.places == 0 && sqlite3_column_type(stmt, column) == SQLITE_INTEGER) {
          unscaled = sqlite3_column_int64(stmt, column);
        } else {
          const double scaled = sqlite3_column_double(stmt, column) * static_cast<double>(PowerOfTen(f.places));
          const double rounded = std::round(scaled);
          if (!std::isfinite(scaled)) return Status::Error(field + " no es un número finito");
          if (std::fabs(scaled - rounded) > 1e-6 * std::max(1.0, std::fabs(scaled)))
            return Status::Error(field + " tiene más de " + std::to_string(f.places) + " decimales");
          if (std::fabs(rounded) > static_cast<double>(packed::MaxUnscaled(f.size)))
            return Status::Error(field + " no cabe en el campo");
          unscaled = static_cast<std::int64_t>(rounded);
        }
        if (unscaled > packed::MaxUnscaled(f.size) || unscaled < -packed::MaxUnscaled(f.size))
          return Status::Error(field + " no cabe en el campo");
        packed::EncodeUnscaled(unscaled, bytes);
        break;
      }
      case FieldKind::kLong: {
        const std::int64_t v = sqlite3_column_int64(stmt, column);
        if (v < INT32_MIN || v > INT32_MAX) return Status::Error(field + " no cabe en el campo");
        Long value;
        value = static_cast<std::int32_t>(v);
        std::memcpy(bytes.data(), value.bytes, 4);
        break;
      }
      case FieldKind::kByte: {
        const std::int64_t v = sqlite3_column_int64(stmt, column);
        if (v < 0 || v > 255) return Status::Error(field + " no cabe en el campo");
        bytes[0] = static_cast<unsigned char>(v);
        break;
      }
    }
    ++column;
  }
  seq = statements_->has_seq ? sqlite3_column_int64(stmt, column) : 0;
  return Status::Ok();
}

Status KeyedRecordStore::Set(std::size_t key) {
  if (db_ == nullptr) return Status::Error("no está abierto");
  if (key >= layout_.keys.size()) return Status::Error("clave desconocida");
  auto& s = *statements_;
  Status status;
  auto& stmt = s.scan[key];
  if (stmt == nullptr) {
    const auto& fields = s.key_fields[key];
    std::string placeholders;
    for (std::size_t i = 0; i < fields.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    // After the key's own columns, the stored order, so equal key values come
    // in the order they were added.
    std::string order = ColumnList(fields);
    if (key != layout_.stored_order_key) order += ", " + ColumnList(s.stored_key(layout_));
    if (s.has_seq) order += ", " + std::string(kSeqColumn);
    std::string select = ColumnList(s.all_fields) + (s.has_seq ? ", " + std::string(kSeqColumn) : "");
    stmt = Prepare("SELECT " + select + " FROM " + Quoted(layout_.name) + " WHERE (" + ColumnList(fields) +
                       ") >= (" + placeholders + ") ORDER BY " + order,
                   status);
    if (!status.ok()) return status;
  }
  if (scan_ != nullptr) sqlite3_reset(scan_);
  sqlite3_reset(stmt);
  bool impossible = false;
  status = BindKey(stmt, key, buffer_, /*positioning=*/true, 1, impossible);
  if (!status.ok()) return status;
  scan_ = stmt;
  scan_key_ = key;
  return Status::Ok();
}

Status KeyedRecordStore::Next() {
  if (db_ == nullptr) return Status::Error("no está abierto");
  if (scan_ == nullptr) return Status::Error("no se ha indicado el orden de lectura");
  const int rc = sqlite3_step(scan_);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(scan_);
    scan_ = nullptr;
    return Status::EndOfFile();
  }
  if (rc != SQLITE_ROW) {
    Status failure = Failure("", rc);
    sqlite3_reset(scan_);
    scan_ = nullptr;
    return failure;
  }
  Status status = ReadRow(scan_, buffer_, current_seq_);
  if (!status.ok()) {
    sqlite3_reset(scan_);
    scan_ = nullptr;
    return status;
  }
  std::memcpy(current_.get(), buffer_.data(), layout_.record_size);
  has_current_ = true;
  return Status::Ok();
}

Status KeyedRecordStore::Get(std::size_t key) {
  if (db_ == nullptr) return Status::Error("no está abierto");
  if (key >= layout_.keys.size()) return Status::Error("clave desconocida");
  auto& s = *statements_;
  Status status;
  auto& stmt = s.get[key];
  if (stmt == nullptr) {
    std::string order = ColumnList(s.stored_key(layout_));
    if (s.has_seq) order += ", " + std::string(kSeqColumn);
    std::string select = ColumnList(s.all_fields) + (s.has_seq ? ", " + std::string(kSeqColumn) : "");
    stmt = Prepare("SELECT " + select + " FROM " + Quoted(layout_.name) + " WHERE " + EqualityList(s.key_fields[key]) +
                       " ORDER BY " + order + " LIMIT 1",
                   status);
    if (!status.ok()) return status;
  }
  bool impossible = false;
  status = BindKey(stmt, key, buffer_, /*positioning=*/false, 1, impossible);
  if (!status.ok() || impossible) {
    sqlite3_reset(stmt);
    return status.ok() ? Status::NotFound() : status;
  }
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt);
    return Status::NotFound();
  }
  if (rc != SQLITE_ROW) {
    Status failure = Failure("", rc);
    sqlite3_reset(stmt);
    return failure;
  }
  // Read into the scratch record first: a failed Get leaves the buffer as it was.
  std::int64_t seq = 0;
  const std::span<std::byte> scratch(scratch_.get(), layout_.record_size);
  status = ReadRow(stmt, scratch, seq);
  sqlite3_reset(stmt);
  if (!status.ok()) return status;
  std::memcpy(buffer_.data(), scratch.data(), layout_.record_size);
  std::memcpy(current_.get(), scratch.data(), layout_.record_size);
  current_seq_ = seq;
  has_current_ = true;
  return Status::Ok();
}

Status KeyedRecordStore::Add() {
  if (db_ == nullptr) return Status::Error("no está abierto");
  if (!writable_) return Status::Error("está abierto solo para lectura");
  if (Status injected = Injected(FaultInjector::Operation::kAdd); !injected.ok()) return injected;
  auto& s = *statements_;
  Status status;
  if (s.insert == nullptr) {
    std::string placeholders;
    for (std::size_t i = 0; i < s.all_fields.size() + (s.has_seq ? 1 : 0); ++i) placeholders += i == 0 ? "?" : ", ?";
    s.insert = Prepare("INSERT INTO " + Quoted(layout_.name) + " (" + ColumnList(s.all_fields) +
                           (s.has_seq ? ", " + std::string(kSeqColumn) : "") + ") VALUES (" + placeholders + ")",
                       status);
    if (!status.ok()) return status;
  }
  std::int64_t seq = 0;
  if (s.has_seq) {
    if (s.next_seq == nullptr) {
      s.next_seq = Prepare("SELECT coalesce(max(" + std::string(kSeqColumn) + "), 0) + 1 FROM " + Quoted(layout_.name) +
                               " WHERE " + EqualityList(s.stored_key(layout_)),
                           status);
      if (!status.ok()) return status;
    }
    bool impossible = false;
    status = BindKey(s.next_seq, layout_.stored_order_key, buffer_, /*positioning=*/false, 1, impossible);
    if (status.ok() && !impossible) {
      const int rc = sqlite3_step(s.next_seq);
      if (rc == SQLITE_ROW) seq = sqlite3_column_int64(s.next_seq, 0);
      else status = Failure("", rc);
    } else if (impossible) {
      seq = 1;  // its key holds a control character, which BindRecord refuses below
    }
    sqlite3_reset(s.next_seq);
    if (!status.ok()) return status;
  }
  status = BindRecord(s.insert, buffer_, 1);
  if (status.ok() && s.has_seq) sqlite3_bind_int64(s.insert, static_cast<int>(s.all_fields.size()) + 1, seq);
  if (!status.ok()) {
    sqlite3_reset(s.insert);
    return status;
  }
  const int rc = sqlite3_step(s.insert);
  sqlite3_reset(s.insert);
  if (rc != SQLITE_DONE) {
    if ((rc & 0xFF) == SQLITE_CONSTRAINT && (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE))
      return Status::Error("ya hay un registro con esa clave");
    return Failure("", rc);
  }
  std::memcpy(current_.get(), buffer_.data(), layout_.record_size);
  current_seq_ = seq;
  has_current_ = true;
  return Status::Ok();
}

Status KeyedRecordStore::Put() {
  if (db_ == nullptr) return Status::Error("no está abierto");
  if (!writable_) return Status::Error("está abierto solo para lectura");
  if (!has_current_) return Status::Error("no hay registro actual que reescribir");
  if (Status injected = Injected(FaultInjector::Operation::kPut); !injected.ok()) return injected;
  auto& s = *statements_;
  Status status;
  // The stored key stays as it is: rewriting it would move the record.
  for (const auto* f : s.stored_key(layout_)) {
    if (std::memcmp(buffer_.data() + f->offset, current_.get() + f->offset, f->size) != 0)
      return Status::Error("el campo " + std::string(f->name) + " de la clave no se puede cambiar");
  }
  if (s.update == nullptr) {
    std::string assignments;
    for (const auto* f : s.all_fields)
      if (!InStoredKey(*f)) assignments += (assignments.empty() ? "" : ", ") + Quoted(f->name) + " = ?";
    std::string where = EqualityList(s.stored_key(layout_));
    if (s.has_seq) where += " AND " + std::string(kSeqColumn) + " = ?";
    s.update = Prepare("UPDATE " + Quoted(layout_.name) + " SET " + assignments + " WHERE " + where, status);
    if (!status.ok()) return status;
  }
  status = BindRecord(s.update, buffer_, 1, /*skip_stored_key=*/true);
  const int after_fields = static_cast<int>(s.all_fields.size() - s.stored_key(layout_).size()) + 1;
  bool impossible = false;
  if (status.ok())
    status = BindKey(s.update, layout_.stored_order_key, std::span<const std::byte>(current_.get(), layout_.record_size),
                     /*positioning=*/false, after_fields, impossible);
  if (status.ok() && s.has_seq)
    sqlite3_bind_int64(s.update, after_fields + static_cast<int>(s.stored_key(layout_).size()), current_seq_);
  if (!status.ok()) {
    sqlite3_reset(s.update);
    return status;
  }
  const int rc = sqlite3_step(s.update);
  sqlite3_reset(s.update);
  if (rc != SQLITE_DONE) {
    if ((rc & 0xFF) == SQLITE_CONSTRAINT && (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE))
      return Status::Error("ya hay un registro con esa clave");
    return Failure("", rc);
  }
  if (sqlite3_changes(db_) != 1) return Status::Error("el registro actual ya no está en el archivo");
  std::memcpy(current_.get(), buffer_.data(), layout_.record_size);
  return Status::Ok();
}

Status KeyedRecordStore::Remove() {
  if (db_ != nullptr) return Status::Error("está abierto");
  const std::string name(TrimTrailingBlanks(name_.view()));
  if (name.empty()) return Status::Error("no tiene nombre");
  // Only a record file of this layout is deleted, never whatever else may
  // carry the name.
  Status status = Open(Access::kReadOnly);
  Close();
  if (!status.ok()) return status;
  if (::unlink(name.c_str()) != 0) return Status::Error(DescribeErrno(errno));
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    if (::unlink((name + companion).c_str()) != 0 && errno != ENOENT)
      return Status::Error("no se pudo borrar " + name + companion + ": " + DescribeErrno(errno));
  }
  return Status::Ok();
}

bool KeyedRecordStore::InStoredKey(const FieldSpec& field) const {
  for (const auto* f : statements_->stored_key(layout_))
    if (f == &field) return true;
  return false;
}

Status KeyedRecordStore::Begin() {
  if (db_ == nullptr) return Status::Error("no está abierto");
  return Exec("BEGIN IMMEDIATE");
}

Status KeyedRecordStore::Commit() {
  if (db_ == nullptr) return Status::Error("no está abierto");
  if (Status injected = Injected(FaultInjector::Operation::kCommit); !injected.ok()) return injected;
  if (Status named = StillNamed(); !named.ok()) return named;
  return Exec("COMMIT");
}

Status KeyedRecordStore::Rollback() {
  if (db_ == nullptr) return Status::Error("no está abierto");
  if (sqlite3_get_autocommit(db_) != 0) return Status::Ok();  // nothing begun
  return Exec("ROLLBACK");
}

}  // namespace records
