#include "records/postgres/connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/phrase.h"
#include "records/postgres/libpq_on_demand.h"
#include "records/store_backend.h"
#include "records/superuser_warning.h"

namespace records {
namespace {

// libpq's messages end in a newline and may run over several lines; the
// first says what happened.
std::string FirstLine(const char* message) {
  std::string s = message == nullptr ? "" : message;
  if (const auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  return s;
}

struct NamedState {
  std::string_view sqlstate;
  ServerFailure failure;
};
constexpr NamedState kNamedStates[] = {
    {"42P01", ServerFailure::kTableMissing},   {"3F000", ServerFailure::kSchemaMissing},
    {"42P07", ServerFailure::kTableTaken},     {"23505", ServerFailure::kKeyTaken},
    {"55P03", ServerFailure::kLockNotGranted}, {"42501", ServerFailure::kNotPermitted},
};

ServerFailure FailureOf(std::string_view state) {
  for (const auto& named : kNamedStates)
    if (named.sqlstate == state) return named.failure;
  return ServerFailure::kOther;
}

// Goes from exact states to whole classes, which are the first two characters: 53100, a full disk,
// must be tested before the rest of class 53 or it would get the general wording.
std::string DescribeSqlstate(const std::string& state) {
  const ServerFailure failure = FailureOf(state);
  if (failure == ServerFailure::kNotPermitted) return ES_("permiso denegado");
  if (state == "53100") return ES_("el disco del servidor está lleno");
  if (state.rfind("53", 0) == 0) return ES_("el servidor no tiene recursos suficientes");
  if (failure == ServerFailure::kLockNotGranted || state == "40P01" || state == "57014")
    return ES_("está bloqueado por otro proceso");
  if (state == "25P02") return ES_("la transacción se anuló por un error anterior");
  if (state.rfind("23", 0) == 0) return ES_("los datos no cumplen las reglas del archivo");
  if (state.rfind("08", 0) == 0 || state == "57P01") return ES_("se perdió la conexión con el servidor");
  return ES_("error de la base de datos");
}

}  // namespace

void ServerConnection::Result::Clear::operator()(pg_result* r) const { PQclear(r); }
int ServerConnection::Result::rows() const { return result_ ? PQntuples(result_.get()) : 0; }
long long ServerConnection::Result::affected() const { return result_ ? std::atoll(PQcmdTuples(result_.get())) : 0; }
const char* ServerConnection::Result::value(int row, int column) const {
  return PQgetvalue(result_.get(), row, column);
}

// Keeps the last line, since libpq may report several attempts one after another: "a\nb\n" leaves
// "b". Whether the password is at issue is judged from that line alone.
Status DescribeConnectionFailure(std::string_view libpq_message) {
  std::string detail(libpq_message);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  if (const auto nl = detail.rfind('\n'); nl != std::string::npos) detail = detail.substr(nl + 1);
  const bool password = detail.find("password") != std::string::npos;
  const std::string reason =
      password ? ES_("no se puede conectar con el servidor; la contraseña va en el archivo de contraseñas de libpq "
                     "(~/.pgpass, o el que indique PGPASSFILE)")
               : ES_("no se puede conectar con el servidor");
  return Status::Error(reason, std::move(detail));
}

Status ServerConnection::Connect(const std::vector<std::pair<std::string, std::string>>& settings, int lock_wait_ms) {
  Disconnect();
  std::vector<const char*> keywords, values;
  // Waits for another program's locks as long as the file store does.
  // A merge's rows pass through a temporary table: room for them in memory.
  // Names not written with their schema are the server's own, or this
  // session's temporary tables: a function or operator someone else put in
  // a schema of the default path ("$user", public) would otherwise run, with
  // the role's rights, where a statement meant the server's. Set at the
  // start, before any statement, and above any setting of the role's or the
  // database's.
  const std::string options =
      "-c lock_timeout=" + std::to_string(lock_wait_ms) + " -c temp_buffers=256MB -c search_path=pg_catalog,pg_temp";
  keywords.push_back("options");
  values.push_back(options.c_str());
  for (const auto& [k, v] : settings) {
    keywords.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  if (!postgres::LibpqLoaded())
    return Status::Error(ES_("no se encuentra libpq, la biblioteca de PostgreSQL, que hace falta para un servidor"));
  conn_ = PQconnectdbParams(keywords.data(), values.data(), 0);
  if (conn_ == nullptr) return Status::Error(ES_("no hay memoria suficiente"));
  if (PQstatus(conn_) != CONNECTION_OK) {
    Status failure = DescribeConnectionFailure(PQerrorMessage(conn_));
    Disconnect();
    return failure;
  }
  // Notices (a schema that already exists, ...) are no business of the user.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  // The server says it at the start of every connection.
  if (const char* superuser = PQparameterStatus(conn_, "is_superuser");
      superuser != nullptr && std::strcmp(superuser, "on") == 0)
    TellConnectedAsSuperuser(User());
  return Status::Ok();
}

// Clears all that belongs to the session as well as the connection. Prepared statements end with
// it, so a name left in `prepared_` would be executed on a new connection that does not know it.
// Calling this twice does no harm.
void ServerConnection::Disconnect() {
  if (copy_out_ != nullptr) PQfreemem(copy_out_);
  copy_out_ = nullptr;
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
  sent_ = false;
  kept_.reset();
  prepared_.clear();
}

std::string ServerConnection::User() const {
  const char* user = conn_ == nullptr ? nullptr : PQuser(conn_);
  return user == nullptr ? "" : user;
}

// Quoting depends on the connection's encoding, so it must be open. When quoting fails the result
// is an empty quoted name, which the server rejects, so the statement fails instead of reaching
// another table.
std::string ServerConnection::Identifier(std::string_view name) const {
  char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
  if (quoted == nullptr) return "\"\"";
  std::string s = quoted;
  PQfreemem(quoted);
  return s;
}

Status ServerConnection::Failure(const pg_result* result) {
  // A failure on the client's side, such as a broken connection, carries no SQLSTATE; the empty
  // state then becomes kOther.
  const char* field = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string state = field == nullptr ? "" : field;
  last_failure_ = FailureOf(state);
  std::string reason;
  // A lost connection outweighs whatever state the result carries.
  if (PQstatus(conn_) != CONNECTION_OK) {
    reason = ES_("se perdió la conexión con el servidor");
  } else {
    reason = DescribeSqlstate(state);
  }
  const char* primary = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  // The server's own words are the detail: the reason is ours.
  std::string detail = primary != nullptr ? primary : FirstLine(PQerrorMessage(conn_));
  return Status::Error(std::move(reason), std::move(detail));
}

// Takes ownership of `result`, null included, which counts as a failure. The states that start a
// copy are not among the successes either, so StartCopying has to look at the raw result.
ServerConnection::Result ServerConnection::Finish(pg_result* result) {
  Result r;
  r.result_.reset(result);
  const auto st = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    last_failure_ = ServerFailure::kNone;
    return r;
  }
  r.status_ = Failure(result);
  r.failure_ = last_failure_;
  return r;
}

// Returns once the statement is handed to libpq, without waiting for the server; errors of the
// statement itself appear in Collect. A result not yet collected is thrown away first.
bool ServerConnection::SendWith(const std::string& sql, int count, const char* const* values) {
  DropSent();
  if (conn_ == nullptr) return false;
  sent_ = PQsendQueryParams(conn_, sql.c_str(), count, nullptr, values, nullptr, nullptr, 0) == 1;
  return sent_;
}

ServerConnection::Result ServerConnection::Collect() {
  // Another statement came between sending and collecting, and Settle has already fetched this
  // result.
  if (kept_) {
    Result r = std::move(*kept_);
    kept_.reset();
    return r;
  }
  if (!sent_ || conn_ == nullptr) {
    Result r;
    r.status_ = Status::Error(ES_("no está abierto"));
    return r;
  }
  sent_ = false;
  // libpq accepts no new command until PQgetResult has returned null, so the rest is drained even
  // though only the first result is used.
  pg_result* first = PQgetResult(conn_);
  while (pg_result* more = PQgetResult(conn_)) PQclear(more);
  return Finish(first);
}

// Leaves the statement pending: Collect is still needed to get its result.
void ServerConnection::ReadAhead() {
  // PQisBusy parses what came in, so that little is left to parse once the
  // caller asks for the rows, and the next statement leaves at once.
  if (sent_ && conn_ != nullptr && PQconsumeInput(conn_) == 1) PQisBusy(conn_);
}

// Clears the way for another statement without losing the one sent: its result, good or bad, waits
// in `kept_` for Collect.
void ServerConnection::Settle() {
  if (sent_) kept_ = Collect();
}

// Unlike Settle, discards the result and any error in it, but still drains the connection so that
// it can be used again.
void ServerConnection::DropSent() {
  kept_.reset();
  if (!sent_) return;
  sent_ = false;
  if (conn_ == nullptr) return;
  while (pg_result* r = PQgetResult(conn_)) PQclear(r);
}

Status ServerConnection::Exec(const std::string& sql) {
  Settle();
  if (conn_ == nullptr) return Status::Error(ES_("no está abierto"));
  return Finish(PQexec(conn_, sql.c_str())).status();
}

Status ServerConnection::RollBackTo(const std::string& savepoint) {
  return Exec("ROLLBACK TO SAVEPOINT " + savepoint + "; RELEASE SAVEPOINT " + savepoint);
}

ServerConnection::Result ServerConnection::RunWith(const std::string& sql, int count, const char* const* values) {
  Settle();
  if (conn_ == nullptr) {
    Result r;
    r.status_ = Status::Error(ES_("no está abierto"));
    return r;
  }
  return Finish(PQexecParams(conn_, sql.c_str(), count, nullptr, values, nullptr, nullptr, 0));
}

ServerConnection::Result ServerConnection::PreparedWith(const std::string& name, const std::string& sql, int count,
                                                        const char* const* values) {
  Settle();
  // Lets RunWith make the error for a closed connection.
  if (conn_ == nullptr) return RunWith(sql, count, values);
  // The name alone identifies the statement, and `sql` counts only the first time: the same name
  // with other text would run the earlier text. A failed preparation is not recorded, so the next
  // call tries again.
  if (prepared_.count(name) == 0) {
    Result prepared = Finish(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    if (!prepared.ok()) return prepared;
    prepared_.insert(name);
  }
  return Finish(PQexecPrepared(conn_, name.c_str(), count, values, nullptr, nullptr, 0));
}

Status ServerConnection::Commit() {
  Settle();
  if (conn_ == nullptr) return Status::Error(ES_("no está abierto"));
  // Sent directly instead of through Exec because the command tag has to be read: the server
  // answers COMMIT in a failed transaction with success and the tag "ROLLBACK".
  pg_result* result = PQexec(conn_, "COMMIT");
  // A transaction that failed earlier ends in ROLLBACK, with no error.
  const bool committed = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK &&
                         std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
  if (!committed && result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK) {
    // Finish, which would otherwise own the result, is not reached on this path.
    PQclear(result);
    return Status::Error(ES_("la transacción se anuló por un error anterior"));
  }
  return Finish(result).status();
}

Status ServerConnection::StartCopy(const std::string& sql) { return StartCopying(sql, /*in=*/true); }

// A COPY statement run until the server is ready to take its data (in) or
// to send it (out).
Status ServerConnection::StartCopying(const std::string& sql, bool in) {
  Settle();
  if (conn_ == nullptr) return Status::Error(ES_("no está abierto"));
  Result started = Finish(PQexec(conn_, sql.c_str()));
  // Tested before ok(), because Finish reports a copy that has started as a failure.
  if (started.result_ != nullptr && PQresultStatus(started.result_.get()) == (in ? PGRES_COPY_IN : PGRES_COPY_OUT))
    return Status::Ok();
  if (!started.ok()) return started.status();
  // The statement succeeded but did not start a copy in this direction.
  return Status::Error(in ? ES_("error de la base de datos (el servidor no aceptó la copia)")
                          : ES_("error de la base de datos (el servidor no empezó la copia)"));
}

// The statement's outcome once its copy is over.
Status ServerConnection::CopyOutcome() {
  Status status = Status::Ok();
  // Reading until null both finds errors that come only after the data and frees the connection
  // for the next statement. The first error is kept.
  while (pg_result* result = PQgetResult(conn_)) {
    Result r = Finish(result);
    if (!r.ok() && status.ok()) status = r.status();
  }
  return status;
}

// With `sent` false, the text passed makes the server fail the COPY, so the status returned is
// then an error even though the stop was intended.
Status ServerConnection::EndCopy(bool sent) {
  // A copy cut short keeps nothing.
  PQputCopyEnd(conn_, sent ? nullptr : "la copia no terminó");
  return CopyOutcome();
}

bool ServerConnection::PutCopyData(const std::string& data) {
  // Empty data counts as written and never reaches libpq. The length is passed as an int, so a
  // block must stay below 2 GiB.
  return data.empty() || PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
}

Status ServerConnection::StartCopyOut(const std::string& sql) { return StartCopying(sql, /*in=*/false); }

// The view points into a buffer of libpq's that the next call, EndCopyOut or Disconnect frees, so
// the bytes must be used or copied before then.
bool ServerConnection::GetCopyData(std::string_view& data) {
  if (copy_out_ != nullptr) PQfreemem(copy_out_);
  copy_out_ = nullptr;
  if (conn_ == nullptr) return false;
  const int n = PQgetCopyData(conn_, &copy_out_, /*async=*/0);
  // The end of the data and an error both give false here; EndCopyOut tells them apart.
  if (n < 0) return false;
  data = std::string_view(copy_out_, static_cast<std::size_t>(n));
  return true;
}

// Meant to be called after GetCopyData has returned false, when the statement's final result is
// ready to be read.
Status ServerConnection::EndCopyOut() {
  if (copy_out_ != nullptr) PQfreemem(copy_out_);
  copy_out_ = nullptr;
  if (conn_ == nullptr) return Status::Error(ES_("no está abierto"));
  return CopyOutcome();
}

}  // namespace records
