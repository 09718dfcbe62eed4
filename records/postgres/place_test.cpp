// A place on the test server as the window and the batch run see it: its
// listing, and writers of one file taking turns.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "records/data_place.h"
#include "records/keyed_record_store.h"
#include "records/postgres/catalog.h"
#include "records/record_file.h"
#include "tests/support/record_files.h"
#include "tests/support/test_server.h"

namespace records {
namespace {

using testsupport::WriteRecords;

TEST(ServerPlaceListing, ListsTheRecordFilesThatMatchTheMaskWithoutRegardToCase) {
  testsupport::ServerPlace place;
  WriteRecords<AMN>(place.file("amn01002.dat"), {testsupport::Cleared<AMN>()});
  WriteRecords<AMV>(place.file("AMV01003.DAT"), {testsupport::Cleared<AMV>()});
  WriteRecords<AMP>(place.file("other.dat"), {});
  ASSERT_TRUE(testsupport::RunServerSql("CREATE TABLE \"" + place.schema() + "\".\"amx.dat\" (line text)"));

  const auto entries = ListPlace(place.with_slash() + "am*.dat", platform::kAttributeDirectory);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("AMV01003.DAT", entries[0].name);  // sorted by name, as a directory's
  EXPECT_EQ("amn01002.dat", entries[1].name);
  for (const auto& e : entries) {
    EXPECT_GT(e.size, 0) << e.name;  // what the server stores, index included
    EXPECT_GT(e.date, 0) << e.name;
    EXPECT_EQ(0, e.attributes) << e.name;  // no directories, writable
  }
  EXPECT_TRUE(ListPlace(place.with_slash() + "*.txt", 0).empty());
  EXPECT_TRUE(ListPlace(testsupport::TestServerDatabase() + "nowhere/am*.dat", 0).empty());
  EXPECT_TRUE(CheckPlace(place.with_slash()).ok());
}

// The time a listing shows is that of the file's last write, whichever way
// it was written; the server keeps it to the second.
TEST(ServerPlaceListing, AWriteMovesTheFilesListedTime) {
  testsupport::ServerPlace place;
  const std::string file = place.file("AMP.dat");
  WriteRecords<AMP>(file, {testsupport::ClearedWithKey<AMP>("200403", "1")});
  auto listed = [&] {
    const auto entries = ListPlace(place.with_slash() + "AMP.dat", 0);
    EXPECT_EQ(1u, entries.size());
    return entries.empty() ? std::pair{0, 0} : std::pair{entries[0].date, entries[0].time};
  };
  FileNameVariable name{};
  name.Assign(file);
  const std::vector<std::pair<const char*, std::function<Status(RecordFile<AMP>&)>>> writes = {
      {"a record added",
       [](RecordFile<AMP>& amp) {
         amp.buffer() = testsupport::ClearedWithKey<AMP>("200403", "2");
         return amp.Add();
       }},
      {"a record rewritten",
       [](RecordFile<AMP>& amp) {
         amp.buffer() = testsupport::ClearedWithKey<AMP>("200403", "1");
         if (Status found = amp.Get(AMP_LLAVE); !found.ok()) return found;
         if (!records::RealToPacked<5, 0>(5.0, amp.buffer().IBC)) return Status::Error("5 does not fit");
         return amp.Put();
       }},
      {"a merge",
       [](RecordFile<AMP>& amp) {
         const std::string_view replaced[] = {"IBC"};
         long long added = 0, updated = 0;
         bool stepped = false;
         return amp.store().Merge(
             replaced,
             [&](MergeSink& sink) {
               if (stepped) return false;
               stepped = true;
               amp.buffer() = testsupport::ClearedWithKey<AMP>("200403", "3");
               return sink.Take(added, updated).ok();
             },
             /*in_stored_order=*/true);
       }},
  };
  for (const auto& [what, write] : writes) {
    const auto before = listed();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    RecordFile<AMP> amp(name);
    ASSERT_TRUE(amp.Open().ok()) << what;
    ASSERT_TRUE(amp.Begin().ok()) << what;
    ASSERT_TRUE(write(amp).ok()) << what;
    ASSERT_TRUE(amp.Commit().ok()) << what;
    amp.Close();
    EXPECT_NE(before, listed()) << what;
  }
}

TEST(ServerPlaceListing, FilesARoleMayNotWriteAreReadOnly) {
  testsupport::ServerPlace place;
  WriteRecords<AMN>(place.file("amn01002.dat"), {testsupport::Cleared<AMN>()});
  const std::string role = "reader_" + place.schema();
  ASSERT_TRUE(testsupport::RunServerSql("CREATE ROLE \"" + role + "\" LOGIN"));
  ASSERT_TRUE(testsupport::RunServerSql("GRANT USAGE ON SCHEMA ampgen, \"" + place.schema() + "\" TO \"" + role +
                                        "\"; GRANT SELECT ON ampgen.record_files TO \"" + role +
                                        "\"; GRANT SELECT ON ALL TABLES IN SCHEMA \"" + place.schema() + "\" TO \"" +
                                        role + "\""));
  const std::string database = testsupport::TestServerDatabase();
  const std::string as_reader =
      "postgresql://" + role + "@" + database.substr(std::string("postgresql://").size()) + place.schema() + "/";
  const auto entries = ListPlace(as_reader + "am*.dat", 0);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(platform::kAttributeReadOnly, entries[0].attributes);
  // It reads the file, and may not open the comparison file for writing.
  FileNameVariable name{};
  name.Assign(as_reader + "amn01002.dat");
  RecordFile<AMN> amn(name);
  EXPECT_TRUE(amn.Open().ok());
  amn.Close();
  WriteRecords<AMP>(place.file("AMP.dat"), {});
  ASSERT_TRUE(
      testsupport::RunServerSql("GRANT SELECT ON ALL TABLES IN SCHEMA \"" + place.schema() + "\" TO \"" + role + "\""));
  name.Assign(as_reader + "AMP.dat");
  RecordFile<AMP> amp(name);
  EXPECT_EQ("no se puede escribir en él (permiso denegado)", amp.Open().reason());
  testsupport::RunServerSql("DROP OWNED BY \"" + role + "\"; DROP ROLE \"" + role + "\"");
}

// Two writers of one comparison file: the second waits until the first's
// transaction is over, and is told whom it waits for.
TEST(ServerLocking, ASecondWriterWaitsForTheFirstsTransactionAndIsToldWhoHoldsIt) {
  testsupport::ServerPlace place;
  WriteRecords<AMP>(place.file("AMP.dat"), {});
  FileNameVariable name{};
  name.Assign(place.file("AMP.dat"));
  int to_parent[2];
  ASSERT_EQ(0, pipe(to_parent));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RecordFile<AMP> first(name);
    const bool ok = first.Open().ok() && first.Begin().ok();
    char c = ok ? 'b' : 'f';
    (void)!write(to_parent[1], &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    first.buffer() = testsupport::Cleared<AMP>();
    first.buffer().DOCTO_IDENT = "1";
    const bool written = ok && first.Add().ok() && first.Commit().ok();
    _exit(written ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(1, read(to_parent[0], &c, 1));
  ASSERT_EQ('b', c);

  struct Told : LockWaitListener {
    std::string name, holder;
    void Waiting(const std::string& n, const std::string& h) override { name = n, holder = h; }
  } told;
  RecordFile<AMP> second(name);
  second.store().SetOptions({.lock_waits = &told});
  ASSERT_TRUE(second.Open().ok());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(second.Begin().ok());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(place.file("AMP.dat"), told.name);
  EXPECT_NE(std::string::npos, told.holder.find("ampgen de ampgen")) << told.holder;
  EXPECT_GT(waited, std::chrono::milliseconds(300));
  // The first writer's row is there for the second once it has its turn.
  second.Clear();
  second.buffer().DOCTO_IDENT = "1";
  EXPECT_TRUE(second.Get(AMP_LLAVE).ok());
  ASSERT_TRUE(second.Commit().ok());
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A reader neither waits for a writer nor sees what it has not committed.
TEST(ServerLocking, ReadersReadTheLastCommittedStateWithoutWaiting) {
  testsupport::ServerPlace place;
  AMP row = testsupport::Cleared<AMP>();
  row.DOCTO_IDENT = "1";
  WriteRecords<AMP>(place.file("AMP.dat"), {row});
  FileNameVariable name{};
  name.Assign(place.file("AMP.dat"));
  RecordFile<AMP> writer(name);
  FileNameVariable same_file{};
  same_file.Assign(place.file("AMP.dat"));
  ASSERT_TRUE(writer.Open().ok());
  ASSERT_TRUE(writer.Begin().ok());
  writer.buffer() = row;
  writer.buffer().DOCTO_IDENT = "2";
  ASSERT_TRUE(writer.Add().ok());
  RecordFile<AMP> reader(same_file);
  reader.store().SetOptions({.lock_wait_ms = 200});  // a reader that waited would fail
  std::int32_t rows = -1;
  ASSERT_TRUE(reader.Open(Access::kReadOnly).ok());
  ASSERT_TRUE(reader.Records(rows).ok());
  reader.Close();
  EXPECT_EQ(1, rows);
  ASSERT_TRUE(writer.Commit().ok());
  EXPECT_EQ(2u, testsupport::ReadRecords<AMP>(place.file("AMP.dat"), AMP_LLAVE).size());
}

// A run killed while it wrote a new file under its temporary name leaves
// that file; the next run that writes into the place clears it away, but
// not one that a live run holds, nor one that another role put there.
TEST(ServerPlaceLeftovers, AWriteIntoThePlaceClearsTheTemporaryFilesThatKilledRunsLeft) {
  testsupport::ServerPlace place;
  const std::string abandoned = ".ampgen-new-4000001-0", held = ".ampgen-new-4000002-0",
                    foreign = ".ampgen-new-4000003-0";
  WriteRecords<AMN>(place.file("x.dat"), {testsupport::Cleared<AMN>()});
  // Made by hand: a file written by the store would clear the others.
  for (const auto& name : {abandoned, held, foreign})
    ASSERT_TRUE(testsupport::RunServerSql("CREATE TABLE " + place.table(name) + " (LIKE " + place.table("x.dat") +
                                          "); INSERT INTO ampgen.record_files "
                                          "(place, file, layout, format_version) SELECT place, '" +
                                          name +
                                          "', layout, format_version FROM "
                                          "ampgen.record_files WHERE place = '" +
                                          place.schema() + "' AND file = 'x.dat'"));
  const std::string role = "other_" + place.schema();
  ASSERT_TRUE(testsupport::RunServerSql("CREATE ROLE \"" + role + "\"; ALTER TABLE " + place.table(foreign) +
                                        " OWNER TO \"" + role + "\""));
  testsupport::ServerSession writer;  // a live run's transaction on one of them
  ASSERT_TRUE(writer.Run("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kWriterLockClass) +
                         ", (SELECT id FROM ampgen.record_files WHERE place = '" + place.schema() + "' AND file = '" +
                         held + "')::integer)"));

  WriteRecords<AMN>(place.file("amn01002.dat"), {testsupport::Cleared<AMN>()});

  std::vector<std::string> names;
  for (const auto& e : ListPlace(place.with_slash() + "*", 0)) names.push_back(e.name);
  EXPECT_EQ((std::vector<std::string>{held, foreign, "amn01002.dat", "x.dat"}), names);
  EXPECT_TRUE(writer.Run("ROLLBACK"));
  testsupport::RunServerSql("DROP TABLE " + place.table(foreign) + "; DROP ROLE \"" + role + "\"");
}

}  // namespace
}  // namespace records
