#include "records/postgres/name.h"

#include <gtest/gtest.h>

#include <map>

namespace records {
namespace {

std::map<std::string, std::string> Settings(const ServerName& n) {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : n.connection) m[k] = v;
  return m;
}

TEST(ServerNameTest, OnlyLibpqsTwoSchemesMakeAServerName) {
  EXPECT_TRUE(IsServerName("postgresql://nominas.local/nomina/bogota/"));
  EXPECT_TRUE(IsServerName("PostgreSQL://nominas.local/nomina/bogota/AMP.dat"));
  EXPECT_TRUE(IsServerName("postgres://nominas.local/nomina/bogota/AMP.dat"));
  EXPECT_TRUE(IsServerName("POSTGRES://nominas.local/nomina/bogota/"));
  EXPECT_FALSE(IsServerName("postgre://nominas.local/nomina/bogota/"));
  EXPECT_FALSE(IsServerName("nomina/bogota/AMP.dat"));
  EXPECT_FALSE(IsServerName("file:nomina/AMP.dat"));  // SQLite's URIs stay file names
  EXPECT_FALSE(IsServerName("/srv/postgresql://x/AMP.dat"));
}

struct GoodName {
  const char* name;
  std::map<std::string, std::string> settings;  // besides client_encoding and fallback_application_name
  const char* place;
  const char* file;
  const char* place_name;
};

class GoodNames : public ::testing::TestWithParam<GoodName> {};

TEST_P(GoodNames, AreTakenApart) {
  const auto& c = GetParam();
  ServerName n;
  const Status s = ParseServerName(c.name, n);
  ASSERT_TRUE(s.ok()) << s.reason();
  auto settings = Settings(n);
  EXPECT_EQ("UTF8", settings["client_encoding"]);
  settings.erase("client_encoding");
  settings.erase("fallback_application_name");
  EXPECT_EQ(c.settings, settings);
  EXPECT_EQ(c.place, n.place);
  EXPECT_EQ(c.file, n.file);
  EXPECT_EQ(c.place_name, n.place_name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodNames,
    ::testing::Values(
        GoodName{"postgresql://nominas.local/nomina/bogota/amn01002.dat",
                 {{"host", "nominas.local"}, {"dbname", "nomina"}},
                 "bogota",
                 "amn01002.dat",
                 "postgresql://nominas.local/nomina/bogota/"},
        GoodName{"postgresql://nominas.local:5433/nomina/bogota/",
                 {{"host", "nominas.local"}, {"port", "5433"}, {"dbname", "nomina"}},
                 "bogota",
                 "",
                 "postgresql://nominas.local:5433/nomina/bogota/"},
        GoodName{"postgresql://%2Ftmp%2Fpg:41234/t/p/AMP.dat",
                 {{"host", "/tmp/pg"}, {"port", "41234"}, {"dbname", "t"}},
                 "p",
                 "AMP.dat",
                 "postgresql://%2Ftmp%2Fpg:41234/t/p/"},
        GoodName{"postgresql:///nomina/cali/AMP.dat",
                 {{"dbname", "nomina"}},
                 "cali",
                 "AMP.dat",
                 "postgresql:///nomina/cali/"},
        GoodName{"postgresql://clerk@[::1]:5432/nomina?sslmode=require&connect_timeout=5&application_name=caja%201/"
                 "bogota/AMP.dat",
                 {{"user", "clerk"},
                  {"host", "::1"},
                  {"port", "5432"},
                  {"dbname", "nomina"},
                  {"sslmode", "require"},
                  {"connect_timeout", "5"},
                  {"application_name", "caja 1"}},
                 "bogota",
                 "AMP.dat",
                 "postgresql://clerk@[::1]:5432/nomina?sslmode=require&connect_timeout=5&application_name=caja%201/"
                 "bogota/"},
        GoodName{"postgresql:///?service=nomina/bogota/",
                 {{"service", "nomina"}},
                 "bogota",
                 "",
                 "postgresql:///?service=nomina/bogota/"},
        // Quotes, blanks and non-ASCII in places and files; ISO-8859-1 bytes become UTF-8.
        GoodName{"postgresql://h/d/Peña \"sur\" 'b'/am n'01.dat",
                 {{"host", "h"}, {"dbname", "d"}},
                 "Peña \"sur\" 'b'",
                 "am n'01.dat",
                 "postgresql://h/d/Peña \"sur\" 'b'/"},
        GoodName{"postgresql://h/d/Pe\xF1"
                 "a/AMP.dat",
                 {{"host", "h"}, {"dbname", "d"}},
                 "Peña",
                 "AMP.dat",
                 "postgresql://h/d/Pe\xF1"
                 "a/"},
        // Escapes stand for UTF-8, also beside ISO-8859-1 bytes.
        GoodName{"postgresql://h/d/Pe%C3%B1a/AMP.dat",
                 {{"host", "h"}, {"dbname", "d"}},
                 "Peña",
                 "AMP.dat",
                 "postgresql://h/d/Pe%C3%B1a/"},
        GoodName{"postgresql://h/d/Pe\xF1"
                 "a%20sur/AMP.dat",
                 {{"host", "h"}, {"dbname", "d"}},
                 "Peña sur",
                 "AMP.dat",
                 "postgresql://h/d/Pe\xF1"
                 "a%20sur/"},
        GoodName{"postgres://clerk@h/d/p/AMP.dat",
                 {{"user", "clerk"}, {"host", "h"}, {"dbname", "d"}},
                 "p",
                 "AMP.dat",
                 "postgres://clerk@h/d/p/"}));

struct BadName {
  const char* name;
  const char* reason_part;
};

class BadNames : public ::testing::TestWithParam<BadName> {};

TEST_P(BadNames, AreRefusedWithTheirReason) {
  ServerName n;
  const Status s = ParseServerName(GetParam().name, n);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(std::string::npos, s.reason().find(GetParam().reason_part)) << s.reason();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadNames,
    ::testing::Values(
        BadName{"postgresql://clerk:secreto@h/d/p/AMP.dat", "~/.pgpass"},
        BadName{"postgresql://clerk:@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgresql://:secreto@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgresql://clerk%3Asecreto@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgresql://clerk%3asecreto@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgresql://clerk@secreto@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgresql://clerk%40secreto@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgresql://clerk%3a%40secreto@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgres://clerk:secreto@h/d/p/AMP.dat", "contraseña"},
        BadName{"postgresql://h/d?pass%77ord=secreto/p/AMP.dat", "contraseña"},
        BadName{"postgresql://h/d?PASSWORD=secreto/p/AMP.dat", "contraseña"},
        BadName{"postgresql://clerk:secreto@h/d/p/AMP.dat", "PGSERVICEFILE"},
        BadName{"postgresql://h/d?password=secreto/p/AMP.dat", "PGPASSFILE"},
        BadName{"postgresql://h/d?options=-cwork_mem%3D1/p/", "no se admite"},
        BadName{"postgresql://h/d?sslmode/p/", "no tiene valor"}, BadName{"postgresql://h", "base de datos"},
        BadName{"postgresql://h/d", "lugar"}, BadName{"postgresql://h/d//AMP.dat", "lugar"},
        BadName{"postgresql://h:0/d/p/", "puerto"}, BadName{"postgresql://h:99999/d/p/", "puerto"},
        BadName{"postgresql://h:x/d/p/", "puerto"}, BadName{"postgresql://h/d/p%zz/", "secuencia %"},
        BadName{"postgresql://h/d/p%00/", "secuencia %"}, BadName{"postgresql://h/d/p/sub/AMP.dat", "subdirectorios"},
        BadName{"postgresql://h/d/ampgen/AMP.dat", "reservado"},
        BadName{"postgresql://h/d/pg_catalog/AMP.dat", "reservado"},
        BadName{"postgresql://h/d/information_schema/AMP.dat", "esquema del propio servidor"},
        BadName{"postgresql://h/d/INFORMATION_SCHEMA/", "esquema del propio servidor"},
        BadName{"postgresql://h/d/pg_toast/AMP.dat", "esquema del propio servidor"},
        BadName{"postgresql://h/d/pg_temp_3/AMP.dat", "esquema del propio servidor"},
        BadName{"postgresql://h/d/PG_CATALOG/", "esquema del propio servidor"},
        BadName{"postgresql://h/d/ñ%C3/AMP.dat", "UTF-8"}, BadName{"postgresql://h/d/Pe%F1a/AMP.dat", "UTF-8"},
        BadName{"postgresql://h/d/p/%FF.dat", "UTF-8"},
        BadName{"postgresql://h/d/p/"
                "a234567890123456789012345678901234567890123456789012345678901234",
                "63 bytes"}));

// Whatever could be a password is hidden in every server name of a text,
// and nothing else is changed.
TEST(ServerNameTest, WhatCouldBeAPasswordIsHiddenInEveryNameOfAText) {
  const std::pair<const char*, const char*> cases[] = {
      {"ampgen export: postgresql://clerk:S3cret@h/d/p/AMP.dat: el nombre lleva una contraseña",
       "ampgen export: postgresql://clerk:***@h/d/p/AMP.dat: el nombre lleva una contraseña"},
      {"postgresql://clerk:@h/d/p/", "postgresql://clerk:***@h/d/p/"},
      {"postgresql://:S3cret@h/d/p/", "postgresql://:***@h/d/p/"},
      {"postgresql://clerk%3AS3cret@h/d/p/", "postgresql://clerk%3A***@h/d/p/"},
      {"postgresql://clerk%3aS3cret@h/d/p/", "postgresql://clerk%3a***@h/d/p/"},
      {"postgresql://clerk@S3cret@h/d/p/", "postgresql://clerk@***@h/d/p/"},
      {"postgresql://clerk%40S3cret@h/d/p/", "postgresql://clerk%40***@h/d/p/"},
      {"postgresql://clerk%40S3c%3Aret@h/d/p/", "postgresql://clerk%40***@h/d/p/"},
      {"postgresql://clerk:S3c@ret@h/d/p/", "postgresql://clerk:***@h/d/p/"},
      {"POSTGRES://clerk:S3cret@h/d/p/", "POSTGRES://clerk:***@h/d/p/"},
      {"postgresql://clerk:S3cret@h", "postgresql://clerk:***@h"},
      {"postgresql://h/d?sslmode=require&password=S3cret/p/", "postgresql://h/d?sslmode=require&password=***/p/"},
      {"postgresql://h/d?pass%77ord=S3cret&sslmode=require/p/", "postgresql://h/d?pass%77ord=***&sslmode=require/p/"},
      {"postgresql://h/d?PASSWORD=S3cret/p/", "postgresql://h/d?PASSWORD=***/p/"},
      {"postgresql://h/d?pass%zzword=S3cret/p/", "postgresql://h/d?pass%zzword=***/p/"},
      {"a postgresql://a:S3cret@h/d/p/ and a postgres://b@S3cret@h/d/p/x.dat",
       "a postgresql://a:***@h/d/p/ and a postgres://b@***@h/d/p/x.dat"},
      // Nothing to hide: names without a password, and paths.
      {"postgresql://clerk@h:5432/d?sslmode=require&application_name=caja/p@1:x/AMP.dat",
       "postgresql://clerk@h:5432/d?sslmode=require&application_name=caja/p@1:x/AMP.dat"},
      {"postgresql:///?service=nomina/bogota/", "postgresql:///?service=nomina/bogota/"},
      {"nomina/clerk:S3cret@x/AMP.dat", "nomina/clerk:S3cret@x/AMP.dat"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown, WithoutSecrets(text)) << text;
}

}  // namespace
}  // namespace records
