#include "records/server_name.h"

#include <algorithm>
#include <cctype>

#include "records/latin1.h"

namespace records {
namespace {

// Kept in lower case, because IsServerName lowers only the characters of the name before it
// compares.
constexpr std::string_view kScheme = "postgresql://";
// The longest identifier the server keeps whole.
constexpr std::size_t kMaxIdentifier = 63;
// The schema of the catalog of record files, which no place may take.
constexpr std::string_view kCatalogSchema = "ampgen";

const std::string kForm = "postgresql://SERVIDOR[:PUERTO]/BASE/LUGAR/";

Status Refused(const std::string& reason) { return Status::Error(reason); }

// Shared by the two spots where a password can turn up: after a colon in the user part, and as a
// "password" setting.
Status PasswordRefused() {
  return Refused(
      "el nombre lleva una contraseña, y los nombres se muestran y se guardan: póngala en el archivo de "
      "contraseñas de libpq (~/.pgpass, o el que indique PGPASSFILE) o en un archivo de servicios "
      "(PGSERVICEFILE) y nombre el servicio: postgresql:///?service=nomina/LUGAR/");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each %XX into its byte: "%2F" gives 2 * 16 + 15 = 47, a "/". A "+" stays a plus. %00 is
// refused, since a zero byte would end a C string early. On false, `out` holds what was decoded up
// to there.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must be present: in "a%2" the % is at 1, and 1 + 2 >= 3 refuses it.
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return false;
    out += c;
    i += 2;
  }
  return true;
}

// Goes by the shape of lead and continuation bytes alone, which is enough to tell UTF-8 from
// ordinary Latin-1 text; an empty text passes.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte,
    // or one from 0xF8 up, gives 0 and cannot start a character.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Names reach the store as the module keeps them, in ISO-8859-1, or as a
// terminal gives them, in UTF-8; the server holds UTF-8.
std::string AsUtf8(const std::string& s) { return IsUtf8(s) ? s : Latin1ToUtf8(s); }

// Unescapes before judging the encoding, since escapes may carry bytes of either one: "%D1"
// becomes the lone byte 0xD1, which is not UTF-8 and so is read as a Latin-1 "Ñ". `what` names the
// piece in the refusal.
Status DecodePart(std::string_view raw, std::string_view what, std::string& out) {
  if (!PercentDecode(raw, out))
    return Refused("el nombre tiene una secuencia % no válida en " + std::string(what));
  out = AsUtf8(out);
  return Status::Ok();
}

// Counts UTF-8 bytes, not characters: 32 "Ñ" are 64 bytes and are refused. PostgreSQL would cut a
// longer identifier, and two names could then become one.
Status CheckIdentifier(const std::string& id, std::string_view what) {
  if (id.size() > kMaxIdentifier)
    return Refused(std::string(what) + " tiene más de " + std::to_string(kMaxIdentifier) + " bytes");
  return Status::Ok();
}

}  // namespace

bool IsServerName(std::string_view name) {
  if (name.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kScheme[i]) return false;
  return true;
}

Status ParseServerName(std::string_view name, ServerName& out) {
  out = ServerName{};
  if (!IsServerName(name)) return Refused("no es un nombre de servidor (" + kForm + ")");
  std::string_view rest = name.substr(kScheme.size());

  // The authority: [USER@]HOST[:PORT], up to the first "/".
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return Refused("el nombre no indica la base de datos (" + kForm + ")");
  std::string_view authority = rest.substr(0, slash);
  rest = rest.substr(slash + 1);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // Looked for in the raw text: a colon that belongs to the user's name can be written %3A.
    if (userinfo.find(':') != std::string_view::npos) return PasswordRefused();
    std::string user;
    if (Status s = DecodePart(userinfo, "el usuario", user); !s.ok()) return s;
    if (!user.empty()) out.connection.emplace_back("user", user);
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port;
  // The brackets keep the address's own colons apart from the port's: "[::1]:5433" gives host ::1
  // and port 5433.
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 address
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Refused("el nombre tiene una dirección IPv6 sin cerrar");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Refused("el nombre tiene algo después de la dirección del servidor");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty() || authority.find(':') != std::string_view::npos) {
    // The length and digit tests must come before std::stoi, which would throw on other text; here
    // it sees 99999 at most.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535)
      return Refused("el puerto del servidor no es un número entre 1 y 65535");
  }
  std::string decoded_host;
  if (Status s = DecodePart(host, "el servidor", decoded_host); !s.ok()) return s;
  // An empty host is left out, as are an empty user, port and database, so that libpq takes them
  // from the service or its defaults.
  if (!decoded_host.empty()) out.connection.emplace_back("host", decoded_host);
  if (!port.empty()) out.connection.emplace_back("port", std::string(port));

  // The database, and its settings up to the next "/".
  const auto db_end = rest.find('/');
  if (db_end == std::string_view::npos) return Refused("el nombre no indica el lugar de los datos (" + kForm + ")");
  std::string_view database = rest.substr(0, db_end);
  const std::string_view after_database = rest.substr(db_end + 1);
  std::string_view settings;
  if (const auto q = database.find('?'); q != std::string_view::npos) {
    settings = database.substr(q + 1);
    database = database.substr(0, q);
  }
  std::string decoded_database;
  if (Status s = DecodePart(database, "la base de datos", decoded_database); !s.ok()) return s;
  if (!decoded_database.empty()) out.connection.emplace_back("dbname", decoded_database);
  while (!settings.empty()) {
    const auto amp = settings.find('&');
    const std::string_view setting = settings.substr(0, amp);
    settings = amp == std::string_view::npos ? std::string_view{} : settings.substr(amp + 1);
    if (setting.empty()) continue;
    const auto eq = setting.find('=');
    std::string key, value;
    if (Status s = DecodePart(setting.substr(0, eq), "un parámetro", key); !s.ok()) return s;
    if (eq == std::string_view::npos) return Refused("el parámetro " + key + " no tiene valor");
    if (Status s = DecodePart(setting.substr(eq + 1), "un parámetro", value); !s.ok()) return s;
    // Compared once decoded, so an escaped spelling is caught too, and before the list below,
    // whose refusal would not say where a password belongs.
    if (key == "password") return PasswordRefused();
    if (key != "sslmode" && key != "connect_timeout" && key != "application_name" && key != "service")
      return Refused("el parámetro " + key +
                     " no se admite en el nombre (se admiten sslmode, connect_timeout, application_name y service)");
    out.connection.emplace_back(key, value);
  }

  // The place and the file.
  const auto place_end = after_database.find('/');
  if (place_end == std::string_view::npos || place_end == 0)
    return Refused("el nombre no indica el lugar de los datos (" + kForm + ")");
  if (Status s = DecodePart(after_database.substr(0, place_end), "el lugar", out.place); !s.ok()) return s;
  if (Status s = CheckIdentifier(out.place, "el nombre del lugar"); !s.ok()) return s;
  // Also tested on the decoded place, so "pg%5Fx" is refused; PostgreSQL keeps schemas starting
  // with "pg_" for itself.
  if (out.place == kCatalogSchema || out.place.rfind("pg_", 0) == 0)
    return Refused("el lugar " + out.place + " está reservado");
  const std::string_view file = after_database.substr(place_end + 1);
  if (file.find('/') != std::string_view::npos) return Refused("un lugar del servidor no tiene subdirectorios");
  if (Status s = DecodePart(file, "el archivo", out.file); !s.ok()) return s;
  if (Status s = CheckIdentifier(out.file, "el nombre del archivo"); !s.ok()) return s;
  // Cut from the name as written, escapes included, and ending in the "/" before the file; with no
  // file it is the whole name.
  out.place_name = std::string(name.substr(0, name.size() - file.size()));
  // Matches the UTF-8 that DecodePart produces.
  out.connection.emplace_back("client_encoding", "UTF8");
  // libpq uses this one only when no application_name is given.
  out.connection.emplace_back("fallback_application_name", "ampgen");
  return Status::Ok();
}

}  // namespace records
