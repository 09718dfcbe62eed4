// libpq opened on the first call that a name on a server makes: a program
// that meets none loads neither it nor the two dozen libraries it stands
// on (TLS, Kerberos, LDAP), which were most of every command's start-up.
// The libpq functions that this store calls are defined here, each calling
// libpq's own of that name; like every symbol of the project's they stay
// inside the program, so that libpq itself, and a program that links it
// too, reach libpq's own. Without libpq a server name is refused with that
// reason, and nothing else changes.
#include "records/postgres/libpq_on_demand.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstring>

namespace records::postgres {
namespace {

void* Libpq() {
  static void* const library = ::dlopen(AMPGEN_LIBPQ_SONAME, RTLD_NOW | RTLD_LOCAL);
  return library;
}

// libpq's function of that name, or none without libpq.
template <typename Function>
Function Resolved(const char* name) {
  void* library = Libpq();
  void* symbol = library == nullptr ? nullptr : ::dlsym(library, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

}  // namespace

bool LibpqLoaded() { return Libpq() != nullptr; }

}  // namespace records::postgres

// Each function resolved once, on its first call; `missing` is what it gives
// without libpq (never reached past the check at connecting).
#define AMPGEN_FROM_LIBPQ(result, name, parameters, arguments, missing)               \
  extern "C" result name parameters {                                                 \
    static const auto function = records::postgres::Resolved<decltype(&name)>(#name); \
    return function == nullptr ? missing : function arguments;                        \
  }

AMPGEN_FROM_LIBPQ(PGconn*, PQconnectdbParams,
                  (const char* const* keywords, const char* const* values, int expand_dbname),
                  (keywords, values, expand_dbname), nullptr)
AMPGEN_FROM_LIBPQ(void, PQfinish, (PGconn * conn), (conn), void())
AMPGEN_FROM_LIBPQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
AMPGEN_FROM_LIBPQ(char*, PQerrorMessage, (const PGconn* conn), (conn), nullptr)
AMPGEN_FROM_LIBPQ(char*, PQuser, (const PGconn* conn), (conn), nullptr)
AMPGEN_FROM_LIBPQ(const char*, PQparameterStatus, (const PGconn* conn, const char* paramName), (conn, paramName),
                  nullptr)
AMPGEN_FROM_LIBPQ(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),
                  (conn, proc, arg), nullptr)
AMPGEN_FROM_LIBPQ(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query), nullptr)
AMPGEN_FROM_LIBPQ(PGresult*, PQexecParams,
                  (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
                   const char* const* paramValues, const int* paramLengths, const int* paramFormats, int resultFormat),
                  (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
AMPGEN_FROM_LIBPQ(PGresult*, PQprepare,
                  (PGconn * conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
                  (conn, stmtName, query, nParams, paramTypes), nullptr)
AMPGEN_FROM_LIBPQ(PGresult*, PQexecPrepared,
                  (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues,
                   const int* paramLengths, const int* paramFormats, int resultFormat),
                  (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
AMPGEN_FROM_LIBPQ(int, PQsendQueryParams,
                  (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,
                   const char* const* paramValues, const int* paramLengths, const int* paramFormats, int resultFormat),
                  (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), 0)
AMPGEN_FROM_LIBPQ(PGresult*, PQgetResult, (PGconn * conn), (conn), nullptr)
AMPGEN_FROM_LIBPQ(int, PQisBusy, (PGconn * conn), (conn), 0)
AMPGEN_FROM_LIBPQ(int, PQconsumeInput, (PGconn * conn), (conn), 0)
AMPGEN_FROM_LIBPQ(int, PQputCopyData, (PGconn * conn, const char* buffer, int nbytes), (conn, buffer, nbytes), -1)
AMPGEN_FROM_LIBPQ(int, PQputCopyEnd, (PGconn * conn, const char* errormsg), (conn, errormsg), -1)
AMPGEN_FROM_LIBPQ(int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async), -2)
AMPGEN_FROM_LIBPQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
AMPGEN_FROM_LIBPQ(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode), nullptr)
AMPGEN_FROM_LIBPQ(int, PQntuples, (const PGresult* res), (res), 0)
AMPGEN_FROM_LIBPQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num),
                  nullptr)
AMPGEN_FROM_LIBPQ(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 0)
AMPGEN_FROM_LIBPQ(char*, PQcmdStatus, (PGresult * res), (res), nullptr)
AMPGEN_FROM_LIBPQ(char*, PQcmdTuples, (PGresult * res), (res), nullptr)
AMPGEN_FROM_LIBPQ(void, PQclear, (PGresult * res), (res), void())
AMPGEN_FROM_LIBPQ(void, PQfreemem, (void* ptr), (ptr), void())
AMPGEN_FROM_LIBPQ(char*, PQescapeIdentifier, (PGconn * conn, const char* str, size_t len), (conn, str, len), nullptr)
