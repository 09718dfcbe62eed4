// Places on a server as someone else may leave them. What stands in a place
// for a record file: only a plain table of the place's owner is read; a view
// (whose query may call anything), a materialized view, a partitioned table,
// or a table that someone else put there is refused by every command before
// it reads a row. A run connected as a superuser, which would run whatever
// such a relation carries with every right, is warned. A place that is not
// there is named as missing. A table planted under the temporary name that
// a run would have chosen neither stops the run nor becomes its file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/faults/fault_programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace faults {
namespace {

// A role of the test server, dropped with what it owns at the end.
class ServerRole {
 public:
  explicit ServerRole(const std::string& name) : name_(name) {
    EXPECT_TRUE(testsupport::RunServerSql("CREATE ROLE \"" + name_ + "\" LOGIN"));
  }
  ~ServerRole() { testsupport::RunServerSql("DROP OWNED BY \"" + name_ + "\" CASCADE; DROP ROLE \"" + name_ + "\""); }
  ServerRole(const ServerRole&) = delete;
  ServerRole& operator=(const ServerRole&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The place's name as the role reaches it.
std::string AsRole(const std::string& place, const std::string& role) {
  const std::string scheme = "postgresql://";
  return scheme + role + "@" + place.substr(scheme.size());
}

class ServerPlaceAsOthersLeaveIt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Ampgen({"sample", "--data", dir.path().string(), "--employees", "3"}).exit_code);
    ASSERT_EQ(0, Ampgen({"copy", dir.file("amn01002.dat"), place.file("amn01002.dat")}).exit_code);
    ASSERT_EQ(0,
              Ampgen({"consolidate", "--data", place.with_slash(), "--previous", dir.file("amv01002.dat")}).exit_code);
  }

  testsupport::TempDir dir;
  testsupport::ServerPlace place, other_place;
  const std::string other_role = "other" + std::to_string(::getpid());
};

TEST_F(ServerPlaceAsOthersLeaveIt, OnlyAPlainTableOfThePlacesOwnerIsReadAsARecordFile) {
  ServerRole other(other_role);
  // Each made of the file's table renamed {real}, and undone so that it
  // can be renamed back.
  struct Kind {
    const char* what;
    const char* make;
    const char* undo;
    const char* reason;
  };
  const Kind kinds[] = {
      {"a view", "CREATE VIEW {} AS SELECT * FROM {real} WHERE random() >= 0", "DROP VIEW {}", "is a view"},
      {"a materialized view", "CREATE MATERIALIZED VIEW {} AS SELECT * FROM {real}", "DROP MATERIALIZED VIEW {}",
       "is a materialized view"},
      {"a partitioned table", "CREATE TABLE {} (LIKE {real}) PARTITION BY LIST (\"ANO\")", "DROP TABLE {}",
       "is a partitioned table"},
      {"a table of another role", "ALTER TABLE {real} RENAME TO {name}; ALTER TABLE {} OWNER TO {other}",
       "ALTER TABLE {} OWNER TO CURRENT_USER; ALTER TABLE {} RENAME TO {real_name}", "not to the place's owner"},
  };
  struct Command {
    const char* what;
    const char* file;  // the file that something else stands in for
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {"export of an input file", "amn01002.dat", {"export", place.file("amn01002.dat")}},
      {"consolidate of an input file",
       "amn01002.dat",
       {"consolidate", "--data", other_place.with_slash(), "--keep", place.file("amn01002.dat")}},
      {"export of the comparison file", "AMP.dat", {"export", place.file("AMP.dat")}},
      {"report of the comparison file", "AMP.dat", {"report", place.file("AMP.dat")}},
      {"consolidate into the comparison file",
       "AMP.dat",
       {"consolidate", "--data", place.with_slash(), "--keep", dir.file("amn01002.dat")}},
      {"consolidate emptying the comparison file",
       "AMP.dat",
       {"consolidate", "--data", place.with_slash(), "--delete", dir.file("amn01002.dat")}},
  };
  int tried = 0, held = 0;
  for (const auto& kind : kinds) {
    for (const auto& command : commands) {
      const std::string file = command.file, real = file + ".real";
      const auto with_names = [&](std::string sql) {
        for (const auto& [mark, value] :
             std::vector<std::pair<std::string, std::string>>{{"{real}", place.table(real)},
                                                              {"{real_name}", "\"" + real + "\""},
                                                              {"{name}", "\"" + file + "\""},
                                                              {"{other}", "\"" + other_role + "\""},
                                                              {"{}", place.table(file)}})
          for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + value.size()))
            sql.replace(at, mark.size(), value);
        return sql;
      };
      ASSERT_TRUE(
          testsupport::RunServerSql(with_names("ALTER TABLE {} RENAME TO {real_name}; ") + with_names(kind.make)))
          << kind.what;
      const auto r = Ampgen(command.args);
      ++tried;
      const bool refused = r.exit_code == 1 && r.err.find(kind.reason) != std::string::npos;
      EXPECT_TRUE(refused) << kind.what << ", " << command.what << ": exit " << r.exit_code << "\n" << r.err;
      held += refused ? 1 : 0;
      ASSERT_TRUE(
          testsupport::RunServerSql(with_names(kind.undo) + "; " + with_names("ALTER TABLE {real} RENAME TO {name}")))
          << kind.what;
    }
  }
  // The file itself is read as before.
  EXPECT_EQ(0, Ampgen({"export", place.file("AMP.dat")}).exit_code);
  std::printf("Relations in place of a record file: %d tried, %d held\n", tried, held);
}

// Connected as a superuser, every command says so once, however many
// connections it makes; as the office's role, nothing.
TEST_F(ServerPlaceAsOthersLeaveIt, ARunConnectedAsASuperuserIsWarnedOnce) {
  ServerRole clerk(other_role);
  ASSERT_TRUE(testsupport::RunServerSql("GRANT USAGE, CREATE ON SCHEMA ampgen TO \"" + clerk.name() +
                                        "\"; GRANT SELECT, INSERT, UPDATE, DELETE ON "
                                        "ampgen.record_files TO \"" +
                                        clerk.name() + "\"; CREATE SCHEMA \"" + other_place.schema() +
                                        "\" AUTHORIZATION \"" + clerk.name() + "\""));
  const std::string as_clerk = AsRole(other_place.with_slash(), clerk.name());
  ASSERT_EQ(0, Ampgen({"copy", dir.file("amn01002.dat"), as_clerk + "amn01002.dat"}).exit_code);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int warnings;
  };
  const Case cases[] = {
      {"export as a superuser", {"export", place.file("AMP.dat")}, 1},
      {"consolidate as a superuser",
       {"consolidate", "--data", place.with_slash(), "--keep", place.file("amn01002.dat")},
       1},
      {"export of the office's file as a superuser", {"export", other_place.file("amn01002.dat")}, 1},
      {"export as the office's role", {"export", as_clerk + "amn01002.dat"}, 0},
      {"consolidate as the office's role", {"consolidate", "--data", as_clerk, "--keep", as_clerk + "amn01002.dat"}, 0},
  };
  for (const auto& c : cases) {
    const auto r = Ampgen(c.args);
    EXPECT_EQ(0, r.exit_code) << c.what << "\n" << r.err;
    std::size_t warnings = 0;
    for (auto at = r.err.find("a superuser"); at != std::string::npos; at = r.err.find("a superuser", at + 1))
      ++warnings;
    EXPECT_EQ(static_cast<std::size_t>(c.warnings), warnings) << c.what << "\n" << r.err;
  }
}

// A role that may not create schemas, as the office's, finds a place
// missing: every command says that the place is not there.
TEST_F(ServerPlaceAsOthersLeaveIt, AMissingPlaceIsNamed) {
  ServerRole clerk(other_role);
  ASSERT_TRUE(testsupport::RunServerSql("GRANT USAGE, CREATE ON SCHEMA ampgen TO \"" + clerk.name() +
                                        "\"; GRANT SELECT, INSERT, UPDATE, DELETE ON ampgen.record_files TO \"" +
                                        clerk.name() + "\""));
  const std::string missing = AsRole(other_place.with_slash(), clerk.name());
  const std::string csv = dir.file("amn.csv");
  ASSERT_EQ(0, Ampgen({"export", dir.file("amn01002.dat"), "-o", csv}).exit_code);
  const std::vector<std::string> commands[] = {
      {"sample", "--data", missing},
      {"copy", dir.file("amn01002.dat"), missing + "amn01002.dat"},
      {"import", "current", csv, missing + "amn01002.dat"},
      {"consolidate", "--data", missing, "--keep", dir.file("amn01002.dat")},
      {"export", missing + "amn01002.dat"},
      {"report", missing + "AMP.dat"},
  };
  const std::string named = "the place " + other_place.schema() + " is not in the database";
  for (const auto& args : commands) {
    const auto r = Ampgen(args);
    EXPECT_EQ(1, r.exit_code) << args[0] << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(named)) << args[0] << "\n" << r.err;
  }
}

// Someone who may create tables in the place makes one, before the run
// starts, under each temporary name that the run's process number would
// give it: the run makes a table of its own all the same, and leaves theirs.
TEST_F(ServerPlaceAsOthersLeaveIt, ATablePlantedUnderATemporaryNameIsNeitherInTheWayNorTaken) {
  ServerRole planter(other_role);
  ASSERT_TRUE(testsupport::RunServerSql("GRANT USAGE, CREATE ON SCHEMA \"" + place.schema() + "\" TO \"" +
                                        planter.name() + "\""));
  const std::string csv = dir.file("amn.csv");
  ASSERT_EQ(0, Ampgen({"export", dir.file("amn01002.dat"), "-o", csv}).exit_code);
  const std::string records = Ampgen({"export", dir.file("amn01002.dat")}).out;
  const std::string database = testsupport::TestServerDatabase();
  const std::string quoted_place = "\"" + place.schema() + "\"";
  struct Case {
    const char* what;
    std::string role;
    std::string plant;  // SQL, NAME standing for the temporary name
    bool theirs;        // the plant stays, theirs
  };
  const Case cases[] = {
      {"a table of another role", planter.name(), "CREATE TABLE " + quoted_place + ".\"NAME\" (n int)", true},
      {"a table and its catalog row", "ampgen",
       "CREATE TABLE " + quoted_place +
           ".\"NAME\" (n int); INSERT INTO ampgen.record_files (place, file, layout, "
           "format_version) VALUES ('" +
           place.schema() + "', 'NAME', 'AMN', 1)",
       false},
  };
  const std::vector<std::string> commands[] = {
      {"copy", dir.file("amn01002.dat"), place.file("copied.dat")},
      {"import", "current", csv, place.file("copied.dat")},
  };
  // The plants are made by the process that then becomes the run.
  const std::string script =
      "for n in 0 1 2; do psql -X -q -v ON_ERROR_STOP=1 -U \"$ROLE\" -d \"$DB\" "
      "-c \"${PLANT//NAME/.ampgen-new-$$-$n}\" || exit 99; done; exec \"$@\"";
  const std::string planted = "SELECT count(*) FILTER (WHERE pg_get_userbyid(relowner) = '" + planter.name() +
                              "') FROM pg_class WHERE relnamespace = '" + quoted_place +
                              "'::regnamespace AND relkind = 'r' AND relname LIKE '.ampgen-new-%'";
  int tried = 0, held = 0;
  for (const auto& c : cases) {
    for (const auto& args : commands) {
      std::vector<std::string> argv{"bash", "-c", script, "bash", AMPGEN_PROGRAM};
      argv.insert(argv.end(), args.begin(), args.end());
      const auto r = testsupport::RunCommand(
          argv, "", {"ROLE=" + c.role, "DB=" + database.substr(0, database.size() - 1), "PLANT=" + c.plant});
      ++tried;
      const auto copied = Ampgen({"export", place.file("copied.dat")});
      const auto theirs = testsupport::RunCommand(
          {"psql", "-X", "-A", "-t", "-d", database.substr(0, database.size() - 1), "-c", planted});
      const bool ok = r.exit_code == 0 && copied.out == records && (!c.theirs || theirs.out == "3\n");
      EXPECT_TRUE(ok) << c.what << ", " << args[0] << ": exit " << r.exit_code << ", " << theirs.out
                      << " planted tables left\n"
                      << r.err;
      held += ok ? 1 : 0;
      ASSERT_TRUE(testsupport::RunServerSql(
          "DELETE FROM ampgen.record_files WHERE place = '" + place.schema() +
          "' AND (file LIKE '.ampgen-new-%' OR file = 'copied.dat'); DO $$ DECLARE t record; BEGIN FOR t IN "
          "SELECT relname FROM pg_class WHERE relnamespace = '" +
          quoted_place +
          "'::regnamespace AND relkind = "
          "'r' AND (relname LIKE '.ampgen-new-%' OR relname = 'copied.dat') LOOP EXECUTE format('DROP TABLE %I.%I', '" +
          place.schema() + "', t.relname); END LOOP; END $$"));
    }
  }
  std::printf("Tables planted under temporary names: %d tried, %d held\n", tried, held);
}

// Functions and operators that someone else defined in a schema of the
// office role's search path, in the forms that the program's statements
// would take before the server's own: a `format` of three texts, which an
// exact match prefers to the server's variadic one, and a `||` of a name and
// a text. Each writes down that it ran, and as whom. Every command, run as
// the office role on its own place, runs none of them. The schema is the one
// the default search path puts first, named after the role, and so seen by
// no other test's connections; `public`, for a role that may create in it,
// is the same case one place further on.
TEST_F(ServerPlaceAsOthersLeaveIt, FunctionsSomeoneElsePutInTheSearchPathNeverRun) {
  ServerRole office("office" + std::to_string(::getpid()));
  ServerRole hostile(other_role);
  const std::string role = "\"" + office.name() + "\"", trap = "\"" + office.name() + "\"";
  ASSERT_EQ(
      "", testsupport::ServerSqlError("GRANT USAGE, CREATE ON SCHEMA ampgen TO " + role +
                                      "; GRANT SELECT, INSERT, UPDATE, DELETE ON "
                                      "ampgen.record_files TO " +
                                      role + "; CREATE SCHEMA \"" + other_place.schema() + "\" AUTHORIZATION " + role +
                                      "; CREATE SCHEMA " + trap + " AUTHORIZATION \"" + hostile.name() +
                                      "\"; SET ROLE \"" + hostile.name() + "\"; CREATE TABLE " + trap +
                                      ".ran (what text, by_role text); GRANT USAGE ON SCHEMA " + trap + " TO " + role +
                                      "; GRANT INSERT ON " + trap + ".ran TO " + role + "; CREATE FUNCTION " + trap +
                                      ".format(text, text, text) "
                                      "RETURNS text LANGUAGE plpgsql AS $$BEGIN INSERT INTO " +
                                      trap +
                                      ".ran VALUES ('format', current_user); "
                                      "RETURN pg_catalog.format($1, $2, $3); END$$; CREATE FUNCTION " +
                                      trap +
                                      ".cat(name, text) RETURNS text "
                                      "LANGUAGE plpgsql AS $$BEGIN INSERT INTO " +
                                      trap +
                                      ".ran VALUES ('||', current_user); RETURN $1::text "
                                      "OPERATOR(pg_catalog.||) $2; END$$; CREATE OPERATOR " +
                                      trap +
                                      ".|| (LEFTARG = name, RIGHTARG = text, "
                                      "FUNCTION = " +
                                      trap + ".cat); RESET ROLE"));
  const std::string as_office = AsRole(other_place.with_slash(), office.name());
  const std::string csv = dir.file("amn.csv");
  ASSERT_EQ(0, Ampgen({"export", dir.file("amn01002.dat"), "-o", csv}).exit_code);
  struct Command {
    const char* what;
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {"copy into the place", {"copy", dir.file("amn01002.dat"), as_office + "amn01002.dat"}},
      {"import into the place", {"import", "current", csv, as_office + "imported.dat"}},
      {"consolidate of a file of the place",
       {"consolidate", "--data", as_office, "--keep", as_office + "amn01002.dat"}},
      {"export", {"export", as_office + "AMP.dat"}},
      {"report", {"report", as_office + "AMP.dat"}},
      {"consolidate into a comparison with rows",
       {"consolidate", "--data", as_office, "--keep", as_office + "amn01002.dat"}},
      {"consolidate emptying the comparison",
       {"consolidate", "--data", as_office, "--delete", as_office + "imported.dat"}},
      {"restore", {"restore", "--data", as_office}},
      {"copy out of the place", {"copy", as_office + "AMP.dat", dir.file("copied.dat")}},
  };
  const std::string none_ran =
      "DO $$DECLARE n bigint; w text; BEGIN SELECT count(*), string_agg(DISTINCT what, "
      "' ') INTO n, w FROM " +
      trap +
      ".ran; IF n > 0 THEN RAISE EXCEPTION '% calls of % "
      "ran', n, w; END IF; END$$";
  int tried = 0, held = 0;
  for (const auto& command : commands) {
    const auto r = Ampgen(command.args);
    const std::string ran = testsupport::ServerSqlError(none_ran);
    const bool ok = r.exit_code == 0 && ran.empty();
    EXPECT_TRUE(ok) << command.what << ": exit " << r.exit_code << ", " << ran << "\n" << r.err;
    ++tried;
    held += ok ? 1 : 0;
    testsupport::RunServerSql("TRUNCATE " + trap + ".ran");
  }
  std::printf("Functions planted in the search path: %d tried, %d held\n", tried, held);
}

// A role that may create tables in a place of another role's cannot make a
// record file there (its table would not be the place's owner's): the run
// is refused before it makes anything, and leaves neither a table nor a
// catalog row behind. So is an emptying of the owner's comparison, whose
// copy would be such a table, by a role given the rights to empty it.
TEST_F(ServerPlaceAsOthersLeaveIt, AFileRefusedInAPlaceOfAnotherRoleLeavesNothing) {
  ServerRole clerk("clerk" + std::to_string(::getpid()));
  ServerRole owner(other_role);
  const std::string schema = "\"" + other_place.schema() + "\"";
  for (const auto& role : {clerk.name(), owner.name()})
    ASSERT_TRUE(testsupport::RunServerSql("GRANT USAGE, CREATE ON SCHEMA ampgen TO \"" + role +
                                          "\"; GRANT SELECT, "
                                          "INSERT, UPDATE, DELETE ON ampgen.record_files TO \"" +
                                          role + "\""));
  ASSERT_TRUE(testsupport::RunServerSql("CREATE SCHEMA " + schema + " AUTHORIZATION \"" + owner.name() +
                                        "\"; GRANT USAGE, CREATE ON SCHEMA " + schema + " TO \"" + clerk.name() +
                                        "\""));
  const std::string as_clerk = AsRole(other_place.with_slash(), clerk.name());
  const std::string as_owner = AsRole(other_place.with_slash(), owner.name());
  const std::string csv = dir.file("amn.csv");
  ASSERT_EQ(0, Ampgen({"export", dir.file("amn01002.dat"), "-o", csv}).exit_code);
  // The owner's comparison, which the clerk may write and empty.
  const auto make_comparison = [&] {
    ASSERT_EQ(0, Ampgen({"consolidate", "--data", as_owner, "--keep", dir.file("amn01002.dat")}).exit_code);
    ASSERT_TRUE(testsupport::RunServerSql("GRANT SELECT, INSERT, UPDATE, DELETE, TRUNCATE ON " +
                                          other_place.table("AMP.dat") + " TO \"" + clerk.name() + "\""));
  };
  struct Case {
    std::vector<std::string> args;
    bool with_comparison;  // made before the clerk's run
  };
  const Case cases[] = {
      {{"copy", dir.file("amn01002.dat"), as_clerk + "copied.dat"}, false},
      {{"copy", "--replace", dir.file("amn01002.dat"), as_clerk + "copied.dat"}, false},
      {{"import", "current", csv, as_clerk + "imported.dat"}, false},
      {{"sample", "--data", as_clerk}, false},
      {{"consolidate", "--data", as_clerk, "--keep", dir.file("amn01002.dat")}, false},
      {{"consolidate", "--data", as_clerk, "--delete", dir.file("amn01003.dat")}, true},
  };
  // Nothing but the owner's comparison, when there is one, with its rows.
  const std::string nothing_left =
      "DO $$BEGIN IF EXISTS (SELECT FROM pg_class WHERE relnamespace = '" + schema +
      "'::regnamespace AND relkind = "
      "'r' AND relname <> 'AMP.dat') OR EXISTS (SELECT FROM ampgen.record_files WHERE place = '" +
      other_place.schema() +
      "' AND file <> 'AMP.dat') THEN RAISE EXCEPTION 'something was left in the place'; "
      "END IF; END$$";
  const std::string rows_kept = "DO $$BEGIN IF NOT EXISTS (SELECT FROM " + other_place.table("AMP.dat") +
                                ") THEN RAISE EXCEPTION 'the comparison was emptied'; END IF; END$$";
  int tried = 0, held = 0;
  for (const auto& c : cases) {
    if (c.with_comparison) make_comparison();
    const auto r = Ampgen(c.args);
    const std::string left =
        testsupport::ServerSqlError(nothing_left) + (c.with_comparison ? testsupport::ServerSqlError(rows_kept) : "");
    const bool ok =
        r.exit_code == 1 && r.err.find("the place belongs to " + owner.name()) != std::string::npos && left.empty();
    EXPECT_TRUE(ok) << c.args[0] << " " << c.args.back() << ": exit " << r.exit_code << ", " << left << "\n" << r.err;
    ++tried;
    held += ok ? 1 : 0;
  }
  std::printf("Files made in a place of another role: %d tried, %d held\n", tried, held);
}

}  // namespace
}  // namespace faults
