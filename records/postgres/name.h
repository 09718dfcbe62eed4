// The names of record files and data places on a PostgreSQL server:
//
//   postgresql://[USER@]HOST[:PORT]/DATABASE[?SETTING=VALUE&...]/PLACE/[FILE]
//
// ("postgres://" as well, which libpq takes for the same.)
// This is the one form of name that is not a path. A data place is a schema
// of the database; a record file is a table of that schema. The place, with
// its trailing "/", is given wherever a directory is given, and the module's
// own names are formed from it as from a directory, by plain joining: the
// settings therefore follow the database, not the end of the name.
//
// HOST may be empty (libpq's default, PGHOST) or a socket directory written
// with "%2F" for each "/". Every part may carry %XX escapes. A password is
// never part of a name: it belongs in libpq's password file or a service
// file, and a name with one is refused. So is a name whose user part can
// only hold one (a second "@", or an escaped ":" or "@"). The server's own schemas
// are no places.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/status.h"
#include "records/without_secrets.h"

namespace records {

struct ServerName {
  // libpq's connection keywords and their values, as PQconnectdbParams takes them.
  std::vector<std::pair<std::string, std::string>> connection;
  std::string place;       // the schema's name, decoded, in UTF-8
  std::string file;        // the table's name, decoded, in UTF-8; empty for the place itself
  std::string place_name;  // the name up to and including the place's "/", as given
};

// Whether the name is a server name rather than a path.
bool IsServerName(std::string_view name);

// Parses a server name; a name that cannot be one gets the reason why.
Status ParseServerName(std::string_view name, ServerName& out);

// A name for a new record file of the place (given without its trailing
// "/") under a temporary name (temporary_files.h) that no one can guess
// and so make beforehand.
std::string TemporaryServerName(std::string_view place);

}  // namespace records
