#include "records/postgres/name.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "platform/text/phrase.h"
#include "records/layouts/latin1.h"
#include "records/temporary_files.h"

namespace records {
namespace {

using platform::Filled;

// libpq takes both schemes for one and the same thing.
constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};
// The longest identifier the server keeps whole.
constexpr std::size_t kMaxIdentifier = 63;
// The schema of the catalog of record files, which no place may take.
constexpr std::string_view kCatalogSchema = "ampgen";
// The settings a name may carry; any other one is refused, and its value
// is never shown.
constexpr std::string_view kSettings[] = {"sslmode", "connect_timeout", "application_name", "service"};
constexpr std::string_view kHidden = "***";

const std::string_view kForm = ES_("postgresql://SERVIDOR[:PUERTO]/BASE/LUGAR/");

Status Refused(const std::string& reason) { return Status::Error(reason); }

// Shared by the user part and the settings. The text repeats nothing of the name, so showing the
// refusal does not show the password.
Status PasswordRefused() {
  return Refused(
      ES_("el nombre lleva una contraseña, y los nombres se muestran y se guardan: póngala en el archivo de "
          "contraseñas de libpq (~/.pgpass, o el que indique PGPASSFILE) o en un archivo de servicios "
          "(PGSERVICEFILE) y nombre el servicio: postgresql:///?service=nomina/LUGAR/"));
}

bool StartsWithoutCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // The casts matter: where char is signed, a byte above 127 would reach std::tolower as a
  // negative number, which it does not accept.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The length of the scheme the name starts with; 0 for none.
std::size_t SchemeLength(std::string_view name) {
  for (const auto scheme : kSchemes)
    if (StartsWithoutCase(name, scheme)) return scheme.size();
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Two digits must follow the sign: in "a%4", i is 1 and i + 2 equals the size of 3, so the
    // text is refused before reading past its end.
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    const char c = static_cast<char>(hi * 16 + lo);
    // libpq reads its settings as C strings, which a NUL would cut short, so "%00" fails.
    if (c == '\0') return false;
    out += c;
    // With the loop's own step this passes the three characters of the escape. A decoded '%' is
    // therefore not read again: "%2541" gives "%41", not "A".
    i += 2;
  }
  return true;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length of the character, and 0 marks a byte that cannot start one.
    // 0xC3 shifted right by 5 is 6, so two bytes; 0x91 alone matches no pattern.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Names reach the store as the module keeps them, in ISO-8859-1, or as a
// terminal gives them, in UTF-8; the server holds UTF-8. An escape stands
// for a byte of UTF-8, as in any URI: one that leaves a part that is no
// UTF-8 would make a name of other characters than the ones meant.
Status DecodePart(std::string_view raw, std::string_view what, std::string& out) {
  // Converted before the escapes are decoded, so that only an escape can spoil the UTF-8
  // afterwards. A raw ISO-8859-1 "Ñ" (0xD1) becomes 0xC3 0x91, and "%C3%91" gives the same, but
  // "%D1" leaves a lone 0xD1 and is refused below.
  const std::string as_given = IsUtf8(raw) ? std::string(raw) : Latin1ToUtf8(raw);
  if (!PercentDecode(as_given, out))
    return Refused(Filled(ES_("el nombre tiene una secuencia %% no válida en %1$s"), {what}));
  if (!IsUtf8(out))
    return Refused(Filled(ES_("el nombre tiene en %1$s secuencias %% que no forman caracteres UTF-8"), {what}));
  return Status::Ok();
}

Status CheckIdentifier(const std::string& id, std::string_view what) {
  // Counted in bytes after decoding: 32 times "Ñ" is 64 bytes and is refused. The server would cut
  // a longer identifier short, and two long names could then meet in one table.
  if (id.size() > kMaxIdentifier)
    return Refused(Filled(ES_("%1$s tiene más de %2$s bytes"), {what, std::to_string(kMaxIdentifier)}));
  return Status::Ok();
}

// Schemas of the server's own, whatever the role may do in them.
bool IsSystemSchema(const std::string& schema) {
  constexpr std::string_view kInformationSchema = "information_schema";
  // The equal sizes turn the prefix test into a whole comparison, so "information_schema2" is not
  // reserved, while "PG_x" is, by its prefix.
  return StartsWithoutCase(schema, "pg_") ||
         (schema.size() == kInformationSchema.size() && StartsWithoutCase(schema, kInformationSchema));
}

// Whether the user part holds, at `i`, an escaped ":" or "@". Either one,
// decoded, would put what follows it, which can only be a password, into
// the user's name, and the server's log shows that name.
bool EscapedSeparatorAt(std::string_view userinfo, std::size_t i) {
  if (i + 2 >= userinfo.size() || userinfo[i] != '%') return false;
  const char hi = userinfo[i + 1], lo = userinfo[i + 2];
  return (hi == '3' && (lo == 'A' || lo == 'a')) || (hi == '4' && lo == '0');
}

// Where the user part of an authority ("USER@HOST") shows what can only be
// a password: after a ":" or an "@" (a second one), plain or escaped. npos
// when nothing does.
std::size_t SecretStart(std::string_view userinfo) {
  std::size_t at = std::min(userinfo.find(':'), userinfo.find('@'));
  for (std::size_t i = 0; i < userinfo.size() && i < at; ++i)
    if (EscapedSeparatorAt(userinfo, i)) return i + 3;
  return at == std::string_view::npos ? at : at + 1;
}

// [USER@]HOST[:PORT], into the connection's settings.
Status ParseAuthority(std::string_view authority, ServerName& out) {
  // The last "@" is the one before the host, so a password with an "@" in it falls wholly within
  // the user part, where SecretStart finds it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (SecretStart(userinfo) != std::string_view::npos) return PasswordRefused();
    std::string user;
    if (Status s = DecodePart(userinfo, ES_("el usuario"), user); !s.ok()) return s;
    // An empty user, host, port or database adds no setting, which leaves libpq to its own
    // defaults or to the service named.
    if (!user.empty()) out.connection.emplace_back("user", user);
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 address
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Refused(ES_("el nombre tiene una dirección IPv6 sin cerrar"));
    // The brackets are dropped and the colons inside them are not taken for the port's:
    // "[::1]:5432" gives the host "::1" and the port "5432".
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Refused(ES_("el nombre tiene algo después de la dirección del servidor"));
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty() || authority.find(':') != std::string_view::npos) {
    // The order of the tests protects std::stoi, which throws on text without digits or on a
    // number too large: it sees one to five digits, 99999 at most.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535)
      return Refused(ES_("el puerto del servidor no es un número entre 1 y 65535"));
  }
  std::string decoded_host;
  if (Status s = DecodePart(host, ES_("el servidor"), decoded_host); !s.ok()) return s;
  if (!decoded_host.empty()) out.connection.emplace_back("host", decoded_host);
  if (!port.empty()) out.connection.emplace_back("port", std::string(port));
  return Status::Ok();
}

// DATABASE[?SETTING=VALUE&...], into the connection's settings.
Status ParseDatabase(std::string_view database, ServerName& out) {
  std::string_view settings;
  if (const auto q = database.find('?'); q != std::string_view::npos) {
    settings = database.substr(q + 1);
    database = database.substr(0, q);
  }
  std::string decoded_database;
  if (Status s = DecodePart(database, ES_("la base de datos"), decoded_database); !s.ok()) return s;
  if (!decoded_database.empty()) out.connection.emplace_back("dbname", decoded_database);
  while (!settings.empty()) {
    const auto amp = settings.find('&');
    const std::string_view setting = settings.substr(0, amp);
    settings = amp == std::string_view::npos ? std::string_view{} : settings.substr(amp + 1);
    // Empty settings, as in "a=1&&b=2" or after a last "&", are passed over.
    if (setting.empty()) continue;
    const auto eq = setting.find('=');
    std::string key, value;
    // Cut at the first "=", so a value may hold others. The key is decoded before it is compared,
    // so "passwor%64" is still known for a password.
    if (Status s = DecodePart(setting.substr(0, eq), ES_("un parámetro"), key); !s.ok()) return s;
    if (eq == std::string_view::npos) return Refused(Filled(ES_("el parámetro %1$s no tiene valor"), {key}));
    if (Status s = DecodePart(setting.substr(eq + 1), ES_("un parámetro"), value); !s.ok()) return s;
    std::string lower = key;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tested in lower case and ahead of the list, so that "PASSWORD" too gets the advice on where
    // to keep it. The list itself is compared exactly: "SSLMODE" is refused.
    if (lower == "password") return PasswordRefused();
    if (std::find(std::begin(kSettings), std::end(kSettings), key) == std::end(kSettings))
      return Refused(Filled(ES_("el parámetro %1$s no se admite en el nombre (se admiten sslmode, connect_timeout, "
                                "application_name y service)"),
                            {key}));
    out.connection.emplace_back(key, value);
  }
  return Status::Ok();
}

// PLACE/[FILE]: the schema and the table.
Status ParsePlaceAndFile(std::string_view rest, ServerName& out) {
  const auto place_end = rest.find('/');
  // Without a slash after it the last piece could be a place or a file, so the slash is required
  // even when no file follows. An empty file is accepted and names the place alone.
  if (place_end == std::string_view::npos || place_end == 0)
    return Refused(Filled(ES_("el nombre no indica el lugar de los datos (%1$s)"), {kForm}));
  if (Status s = DecodePart(rest.substr(0, place_end), ES_("el lugar"), out.place); !s.ok()) return s;
  if (Status s = CheckIdentifier(out.place, ES_("el nombre del lugar")); !s.ok()) return s;
  if (out.place == kCatalogSchema) return Refused(Filled(ES_("el lugar %1$s está reservado"), {out.place}));
  if (IsSystemSchema(out.place))
    return Refused(Filled(ES_("el lugar %1$s está reservado: es un esquema del propio servidor"), {out.place}));
  const std::string_view file = rest.substr(place_end + 1);
  // Looked for before decoding, so "%2F" is not a separator but a character of the table's name.
  if (file.find('/') != std::string_view::npos) return Refused(ES_("un lugar del servidor no tiene subdirectorios"));
  if (Status s = DecodePart(file, ES_("el archivo"), out.file); !s.ok()) return s;
  return CheckIdentifier(out.file, ES_("el nombre del archivo"));
}

// Hides the values of the settings between `from` and `to` (a name's
// "SETTING=VALUE&...") that a name may not carry: a password, or anything
// that might be one.
void HideSettings(std::string& text, std::size_t from, std::size_t to) {
  while (from < to) {
    const std::size_t end = std::min(text.find('&', from), to);
    const std::size_t eq = text.find('=', from);
    std::string key;
    // The same decoding and exact comparison as in ParseDatabase. A key that cannot be decoded
    // counts as not admitted, so its value is hidden.
    const bool admitted = eq < end && PercentDecode(std::string_view(text).substr(from, eq - from), key) &&
                          std::find(std::begin(kSettings), std::end(kSettings), key) != std::end(kSettings);
    if (eq < end && !admitted) {
      text.replace(eq + 1, end - eq - 1, kHidden);
      // The text has changed length, and the end must move with it: hiding a value of six
      // characters takes 6 from `to` and adds 3. The next setting then starts after the mask and
      // its "&".
      to = to - (end - eq - 1) + kHidden.size();
      from = eq + 1 + kHidden.size() + 1;
    } else {
      from = end + 1;
    }
  }
}

}  // namespace

// Looks at the scheme alone: a name that passes may still be refused by ParseServerName.
bool IsServerName(std::string_view name) { return SchemeLength(name) > 0; }

Status ParseServerName(std::string_view name, ServerName& out) {
  // Nothing of an earlier parse remains. After a refusal `out` may be partly filled, so it is of
  // use only when the status is ok.
  out = ServerName{};
  const std::size_t scheme = SchemeLength(name);
  if (scheme == 0) return Refused(Filled(ES_("no es un nombre de servidor (%1$s)"), {kForm}));
  std::string_view rest = name.substr(scheme);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos)
    return Refused(Filled(ES_("el nombre no indica la base de datos (%1$s)"), {kForm}));
  if (Status s = ParseAuthority(rest.substr(0, slash), out); !s.ok()) return s;
  rest = rest.substr(slash + 1);
  // The database and its settings end at the next slash, so a slash within a value must be written
  // "%2F".
  const auto db_end = rest.find('/');
  if (db_end == std::string_view::npos)
    return Refused(Filled(ES_("el nombre no indica el lugar de los datos (%1$s)"), {kForm}));
  if (Status s = ParseDatabase(rest.substr(0, db_end), out); !s.ok()) return s;
  const std::string_view place_and_file = rest.substr(db_end + 1);
  if (Status s = ParsePlaceAndFile(place_and_file, out); !s.ok()) return s;
  // ParsePlaceAndFile has succeeded, so the slash is there. For "marzo/AMP.dat" this is 13 - 5 - 1
  // = 7, and the place's name is the given one less its last 7 characters, escapes and final slash
  // kept.
  const std::size_t file_length = place_and_file.size() - place_and_file.find('/') - 1;
  out.place_name = std::string(name.substr(0, name.size() - file_length));
  // The decoded parts are UTF-8. kSettings does not list this setting, so a name cannot contradict
  // it.
  out.connection.emplace_back("client_encoding", "UTF8");
  // libpq uses this only when no application_name is given, so one in the name prevails.
  out.connection.emplace_back("fallback_application_name", "ampgen");
  return Status::Ok();
}

std::string TemporaryServerName(std::string_view place) {
  std::random_device random;
  char digits[17];
  // Two 32-bit numbers make 16 hexadecimal digits, padded with zeros, and the seventeenth place is
  // for the closing NUL.
  std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
  return std::string(place) + "/" + std::string(kTemporaryPrefix) + digits;
}

std::optional<std::string> SecretRefusal(std::string_view name) {
  if (WithoutSecrets(name) == name) return std::nullopt;
  ServerName parsed;
  return ParseServerName(name, parsed).reason();
}

std::string WithoutSecrets(std::string_view text) {
  std::string shown(text);
  // Each position is tried, since a message may hold names anywhere and more than one. Names that
  // the parser would refuse are masked as well.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::size_t scheme = SchemeLength(std::string_view(shown).substr(i));
    if (scheme == 0) continue;
    const std::size_t authority = i + scheme;
    const std::size_t slash = std::min(shown.find('/', authority), shown.size());
    // The last "@" before the slash, as in ParseAuthority. One found ahead of `authority` belongs
    // to earlier text and is ignored below.
    const std::size_t at = shown.rfind('@', slash == 0 ? 0 : slash - 1);
    std::size_t end = slash;
    if (at != std::string::npos && at >= authority) {
      const std::size_t secret = SecretStart(std::string_view(shown).substr(authority, at - authority));
      if (secret != std::string_view::npos) {
        shown.replace(authority + secret, at - authority - secret, kHidden);
        end = shown.find('/', authority);
        if (end == std::string::npos) end = shown.size();
      }
    }
    // The database and its settings, up to the place.
    if (end < shown.size()) {
      // When no slash closes the database, its settings reach to the end of the text, and a hidden
      // last value takes along whatever follows it.
      const std::size_t database_end = std::min(shown.find('/', end + 1), shown.size());
      const std::size_t question = shown.find('?', end + 1);
      if (question < database_end) HideSettings(shown, question + 1, database_end);
    }
    i = end;
  }
  return shown;
}

}  // namespace records
