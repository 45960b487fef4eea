/*
 * Covers backup, restore, integrity check, status figures and purge on real database files.
 * Restore ties several of them together: it examines the source, saves the current database as a
 * safety backup, replaces the content and brings the result to the current schema, then returns
 * the path of the safety copy. The order matters, because a refused source must leave neither a
 * backup nor a changed database. Several results are compared as JSON text, which fixes the order
 * of their keys.
 */
#include "core/maintenance.h"

#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;

class MaintenanceTest : public testing::Sandbox {
 protected:
  fs::path db() const { return paths::RESERVATION_DB_PATH(); }
  static void exec(const fs::path& path, const std::string& sql) {
    with_connection(path, [&](sqlite::Connection& c) { c.exec_script(sql); });
  }
  // The statement must yield a row; its value is read as an integer.
  static std::int64_t count(const fs::path& path, const std::string& sql) {
    return with_connection(
        path, [&](sqlite::Connection& c) { return sqlite::value_integer(*c.query_value(sql)); });
  }
  // directory_iterator would throw on a folder that does not exist, so that case counts as zero
  // backups.
  std::size_t backups() const {
    if (!fs::exists(paths::DB_BACKUP_DIR())) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(paths::DB_BACKUP_DIR()), fs::directory_iterator()));
  }
};

TEST(BackupName, LabelMadeSafeAndLocalStamp) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  using namespace std::chrono;
  const auto moment = sys_days{2025y / June / 2} + 8h + 15min + 7s;
  // Letters, digits, _ and - stay, even doubled. A run of other characters becomes one -, which is
  // dropped at the end of the label: in the last one '..' turns into '-' and '/ä' disappears. A
  // label with nothing left becomes database. The time is local, so 08:15:07 UTC gives 101507.
  const struct {
    const char* label;
    const char* name;
  } cases[] = {
      {"reservierer", "reservierer-20250602-101507.sqlite3"},
      {"Meine Sicherung!", "Meine-Sicherung-20250602-101507.sqlite3"},
      {"!!! ??", "database-20250602-101507.sqlite3"},
      {"", "database-20250602-101507.sqlite3"},
      {"a__b--c..d/ä", "a__b--c-d-20250602-101507.sqlite3"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_file_name(c.label, moment), c.name) << c.label;
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(MaintenanceTest, BackupAndRestoreRoundTrip) {
  initialize_database(db());
  exec(db(), "INSERT INTO task_runs (task_name, started_at) VALUES ('erste', 'a')");
  const fs::path backup = backup_database(db(), "reservierer");
  EXPECT_EQ(backup.parent_path(), paths::DB_BACKUP_DIR());
  EXPECT_TRUE(backup.filename().string().starts_with("reservierer-"));

  exec(db(), "INSERT INTO task_runs (task_name, started_at) VALUES ('zweite', 'b')");
  // The second row came after the backup. The safety copy therefore holds the state just before
  // the restore, with 2 rows, and the database goes back to 1.
  const fs::path safety = restore_database(backup, db());
  EXPECT_TRUE(safety.filename().string().starts_with("reservierer-vor-wiederherstellung-"));
  EXPECT_EQ(count(safety, "SELECT count(*) FROM task_runs"), 2);
  EXPECT_EQ(count(db(), "SELECT count(*) FROM task_runs"), 1);
  EXPECT_EQ(schema_value("schema_version", db()), "8");
}

TEST_F(MaintenanceTest, RestoreOfOlderBackupBringsItToCurrentSchema) {
  const fs::path old = root() / "alt.sqlite3";
  // A schema_meta table with version 5 and nothing else is enough to be accepted as a source; the
  // restore has to add the rest.
  exec(old,
       "CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
       "INSERT INTO schema_meta VALUES ('schema_version', '5')");
  initialize_database(db());
  restore_database(old, db());
  EXPECT_EQ(schema_value("schema_version", db()), "8");
  EXPECT_TRUE(database_integrity(db()).ok);
}

TEST_F(MaintenanceTest, RestoredFileIsCheckedWhateverMarkItsSourceCarried) {
  // Checked once, then changed by hand: the source's mark names an old cookie.
  const fs::path source = root() / "quelle.sqlite3";
  initialize_database(source);
  exec(source, "CREATE TABLE extra (x)");
  initialize_database(source);
  exec(source, "DROP INDEX ix_sailings_day_route");
  // Let n be the cookie of a new database. The source goes to n+1 with the extra table, is marked
  // there, and goes to n+2 when the index is dropped. The target stands at n and gets n+1 through
  // the copy, so the mark copied along seems to fit although the index is gone. The restore must
  // therefore check without relying on it.
  initialize_database(db());
  // The copy takes the target's cookie plus one, here just the one the mark names.
  ASSERT_EQ(count(db(), "PRAGMA schema_version") + 1, count(source, "PRAGMA schema_version") - 1);
  restore_database(source, db());
  EXPECT_EQ(count(db(), "SELECT count(*) FROM sqlite_schema WHERE name = 'ix_sailings_day_route'"),
            1);
}

TEST_F(MaintenanceTest, BadRestoreSourcesLeaveEverythingUntouched) {
  initialize_database(db());
  exec(db(), "INSERT INTO task_runs (task_name, started_at) VALUES ('bleibt', 'a')");
  const std::string before = testing::read_text(db());

  const fs::path missing = root() / "fehlt.sqlite3";
  const fs::path text = root() / "brief.sqlite3";
  testing::write_text(text, std::string(2048, 'k'));
  const fs::path foreign = root() / "fremd.sqlite3";
  exec(foreign, "CREATE TABLE other (x)");
  const std::string foreign_bytes = testing::read_text(foreign);

  // A path that is absent or no regular file gives PlatformError; a readable file with unsuitable
  // content gives InvalidInput.
  EXPECT_THROW(restore_database(missing, db()), PlatformError);
  EXPECT_THROW(restore_database(root(), db()), PlatformError);  // a folder
  EXPECT_THROW(restore_database(text, db()), InvalidInput);
  EXPECT_THROW(restore_database(foreign, db()), InvalidInput);

  // No safety backup exists, so the sources were examined before anything was saved.
  EXPECT_EQ(backups(), 0u);
  EXPECT_EQ(testing::read_text(db()), before);
  EXPECT_EQ(testing::read_text(text), std::string(2048, 'k'));
  EXPECT_EQ(testing::read_text(foreign), foreign_bytes);
  // Opening a path with SQLite can create a file there; the attempt must not do so.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(MaintenanceTest, IntegrityReportsProblems) {
  initialize_database(db());
  nlohmann::ordered_json healthy = database_integrity(db());
  EXPECT_EQ(healthy.dump(),
            R"({"ok":true,"integrity":["ok"],"foreign_key_errors":[],"journal_mode":"delete"})");

  with_connection(db(), [](sqlite::Connection& c) {
    c.exec_script("PRAGMA foreign_keys=OFF");
    c.execute(
        "INSERT INTO booking_sources (id, journey_id, source_type, imported_at) "
        "VALUES (5, 99, 'x', 't')");
  });
  const IntegrityResult broken = database_integrity(db());
  EXPECT_FALSE(broken.ok);
  // The entry lists the table, the rowid of the bad row, the table it refers to and the index of
  // the foreign key. Row 5 names journey 99, which does not exist.
  ASSERT_EQ(broken.foreign_key_errors.size(), 1u);
  EXPECT_EQ(nlohmann::ordered_json(broken.foreign_key_errors[0]).dump(),
            R"(["booking_sources",5,"booking_journeys",0])");
}

TEST_F(MaintenanceTest, StatusSummaries) {
  const fs::path timetable = paths::EXPLORER_DB_PATH();
  // No schema has been set up at this path. The call gives zeros and nulls and leaves the tables
  // behind, which the inserts below rely on.
  nlohmann::ordered_json empty = timetable_database_status(timetable);
  EXPECT_EQ(empty.dump(),
            R"({"sailings":0,"coverage":0,"first_day":null,"last_day":null,"latest_fetch":null})");

  exec(timetable,
       "INSERT INTO timetable_coverage VALUES ('2025-06-03', 'DEDAG', 'DEWYK', '2025-06-01T08:00', "
       "1, "
       "'s'), ('2025-06-01', 'DEWYK', 'DEDAG', '2025-06-01T09:00', 2, 's');"
       "INSERT INTO sailings (travel_date, origin, destination, departure_time, fetched_at, source)"
       " VALUES ('2025-06-03', 'DEDAG', 'DEWYK', '08:00', 'f', 's')");
  // latest_fetch is the later of the two coverage times, 09:00; the sailing's own fetched_at, 'f',
  // plays no part, though it would sort higher as text.
  nlohmann::ordered_json filled = timetable_database_status(timetable);
  EXPECT_EQ(filled.dump(),
            R"({"sailings":1,"coverage":2,"first_day":"2025-06-01","last_day":"2025-06-03",)"
            R"("latest_fetch":"2025-06-01T09:00"})");

  initialize_database(db());
  exec(db(),
       "INSERT INTO booking_journeys (journey_key, departure_date, active, imported_at) VALUES"
       " ('a', '2025-06-01', 1, 't'), ('b', '2025-06-01', 0, 't');"
       "INSERT INTO import_runs (source_type, source_ref, started_at, finished_at, records_seen,"
       " journeys_saved) VALUES ('o', '', 's', '2025-06-01T10:00', 1, 1),"
       " ('o', '', 's', '2025-06-02T10:00', 1, 1)");
  const DatabaseStatus status = database_status(db());
  EXPECT_EQ(status.database, db().string());
  EXPECT_EQ(status.journal_mode, "delete");
  // One of the two journeys is inactive and not counted. Of the two import runs, the later end is
  // reported below.
  EXPECT_EQ(status.active_booked_journeys, 1);
  EXPECT_EQ(status.active_availability_watches, 0);
  EXPECT_EQ(status.last_import, "2025-06-02T10:00");
}

TEST_F(MaintenanceTest, PurgeRemovesDaysBeforeCutoffChildrenFirst) {
  const fs::path timetable = paths::EXPLORER_DB_PATH();
  initialize_database(timetable);
  for (const char* day : {"2025-05-31", "2025-06-01"}) {
    const std::string d = day;
    // One script on one connection, because last_insert_rowid() belongs to the connection and has
    // to name the batch inserted just before. Each day gets one row in each of six tables.
    exec(timetable,
         "INSERT INTO timetable_coverage VALUES ('" + d +
             "', 'DEDAG', 'DEWYK', 'f', 1, 's');"
             "INSERT INTO sailings (travel_date, origin, destination, departure_time, fetched_at,"
             " source) VALUES ('" +
             d +
             "', 'DEDAG', 'DEWYK', '08:00', 'f', 's');"
             "INSERT INTO sailing_changes (travel_date, origin, destination, change_type, summary,"
             " changed_at) VALUES ('" +
             d +
             "', 'DEDAG', 'DEWYK', 'added', 'x', 'f');"
             "INSERT INTO sailing_observation_batches (observed_at, travel_date, origin, "
             "destination,"
             " result_count, source) VALUES ('f', '" +
             d +
             "', 'DEDAG', 'DEWYK', 1, 's');"
             "INSERT INTO sailing_observations (batch_id, observed_at, travel_date, origin,"
             " destination) VALUES (last_insert_rowid(), 'f', '" +
             d +
             "', 'DEDAG', 'DEWYK');"
             "INSERT INTO task_runs (task_name, started_at) VALUES ('t', '" +
             d + "')");
  }
  // The cutoff day itself stays: 31 May goes, 1 June remains. Observations refer to their batch
  // through batch_id, so they go before the batches.
  const PurgeResult result = purge_timetable_before("2025-06-01", timetable);
  EXPECT_EQ(purge_result_json(result).dump(),
            R"({"sailing_observations":1,"sailing_observation_batches":1,"sailing_changes":1,)"
            R"("sailings":1,"timetable_coverage":1})");
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM sailings WHERE travel_date='2025-06-01'"), 1);
  // Both rows remain, although one started before the cutoff: the purge does not touch task_runs.
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM task_runs"), 2);
  // Days are stored as yyyy-mm-dd text, which sorts by calendar; dd.mm.yyyy does not, so it is
  // refused.
  EXPECT_THROW(purge_timetable_before("01.06.2025", timetable), InvalidInput);

  // A failure on the last table undoes the deletions before it.
  exec(timetable,
       "CREATE TRIGGER keep_coverage BEFORE DELETE ON timetable_coverage "
       "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // This cutoff would remove the remaining day. The trigger stops the delete on
  // timetable_coverage, and the counts of 1 below show that the earlier deletes share its
  // transaction.
  EXPECT_THROW(purge_timetable_before("2025-06-02", timetable), sqlite::SqliteError);
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM sailing_observations"), 1);
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM sailings"), 1);
}

}  // namespace
}  // namespace faehre
