/*
 * Checks how a combined legacy database is split into a timetable file and a reservation file, and
 * how role markers govern later starts, backups and restores. Each test builds its files through
 * the MigrationTest fixture, calls the migration or maintenance functions, then reads the results
 * back with SQL counts and schema values. The legacy file has to be written before the first
 * migration call, because a split that is already recorded is not repeated. Reports are compared
 * as dumped ordered_json, so the order of their keys is part of the expectation.
 */
#include "core/migrations.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/database.h"
#include "core/maintenance.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;

class MigrationTest : public testing::Sandbox {
 protected:
  // Opens a connection for a single query and returns its one integer. The result is dereferenced
  // unchecked, so sql must yield a row; SELECT count(*) does so even on an empty table.
  static std::int64_t count(const fs::path& db, const std::string& sql) {
    return with_connection(
        db, [&](sqlite::Connection& c) { return sqlite::value_integer(*c.query_value(sql)); });
  }

  // A combined file of an earlier version: an online journey with its route
  // day's timetable and observations, and a journey known only from a document.
  void write_legacy() {
    // The legacy file gets its tables from the same initialize_database as the new files, so the
    // rows below are what makes it a legacy case.
    const fs::path legacy = paths::LEGACY_DB_PATH();
    initialize_database(legacy);
    with_connection(legacy, [](sqlite::Connection& c) {
      // Each table mixes rows that should reach the reservation file with rows that should not.
      // Journey 1 has an online and a pdf source, journey 2 a pdf source alone. The sailings fall
      // on 2025-06-02, the day of journey 1, and on 2025-06-09, when nobody travels. The batch has
      // the explicit id 7 so that its observation can be followed after the copy.
      c.exec_script(
          "INSERT INTO booking_journeys (id, journey_key, booking_number, departure_date,"
          " departure_time, origin_name, destination_name, imported_at) VALUES"
          " (1, 'k1', 'B1', '2025-06-02', '08:00', 'Dagebüll', 'Wyk / Föhr', 't'),"
          " (2, 'k2', 'B2', '2025-06-05', '10:00', 'Wyk / Föhr', 'Dagebüll', 't');"
          "INSERT INTO booking_sources (journey_id, source_type, source_ref, imported_at) VALUES"
          " (1, 'online-readonly', 'r1', 't'), (1, 'pdf', 'd1', 't'), (2, 'pdf', 'd2', 't');"
          "INSERT INTO import_runs (source_type, source_ref, started_at, finished_at,"
          " records_seen, journeys_saved) VALUES"
          " ('online-readonly', '', 'a', 'b', 1, 1), ('pdf', 'd2', 'a', 'b', 1, 1);"
          "INSERT INTO task_runs (task_name, started_at) VALUES ('Pruefung', 'a');"
          "INSERT INTO availability_watches (installation_id, travel_date, origin, destination,"
          " departure_time, created_at, updated_at) VALUES"
          " ('i', '2025-06-02', 'DEDAG', 'DEWYK', '08:00', 'a', 'a');"
          "INSERT INTO timetable_coverage VALUES"
          " ('2025-06-02', 'DEDAG', 'DEWYK', 'f', 1, 's'),"
          " ('2025-06-09', 'DEDAG', 'DEWYK', 'f', 1, 's');"
          "INSERT INTO sailings (travel_date, origin, destination, departure_time, fetched_at,"
          " source) VALUES ('2025-06-02', 'DEDAG', 'DEWYK', '08:00', 'f', 's'),"
          " ('2025-06-09', 'DEDAG', 'DEWYK', '08:00', 'f', 's');"
          "INSERT INTO sailing_changes (travel_date, origin, destination, change_type, summary,"
          " changed_at) VALUES ('2025-06-02', 'DEDAG', 'DEWYK', 'added', 'neu', 'f');"
          "INSERT INTO sailing_observation_batches (id, observed_at, travel_date, origin,"
          " destination, result_count, source) VALUES (7, 'f', '2025-06-02', 'DEDAG', 'DEWYK',"
          " 1, 's');"
          "INSERT INTO sailing_observations (batch_id, observed_at, travel_date, origin,"
          " destination, departure_time) VALUES (7, 'f', '2025-06-02', 'DEDAG', 'DEWYK', "
          "'08:00');");
    });
  }
};

// With no legacy file the report has no already_split key, and both files must still come out with
// a complete schema.
TEST_F(MigrationTest, WithoutLegacyFileBothFilesAreCreated) {
  nlohmann::ordered_json j = migrate_split_databases();
  EXPECT_EQ(j.dump(), R"({"legacy":false,"timetable_rows":0,"online_journeys":0})");
  EXPECT_EQ(schema_value("schema_version", paths::EXPLORER_DB_PATH()), "8");
  EXPECT_EQ(schema_value("schema_version", paths::RESERVATION_DB_PATH()), "8");
}

TEST_F(MigrationTest, SplitCarriesOnlineJourneysAndTheirRouteDays) {
  write_legacy();
  // Read before the migration, so that the comparison afterwards shows the split leaves its source
  // byte for byte as it was.
  const std::string legacy_bytes = testing::read_text(paths::LEGACY_DB_PATH());
  nlohmann::ordered_json j = migrate_split_databases();
  // 2 coverage + 2 sailings + 1 change + 1 batch + 1 observation
  EXPECT_EQ(j.dump(),
            R"({"legacy":true,"already_split":false,"timetable_rows":7,"online_journeys":1})");
  EXPECT_EQ(testing::read_text(paths::LEGACY_DB_PATH()), legacy_bytes);

  const fs::path timetable = paths::EXPLORER_DB_PATH();
  const fs::path reservation = paths::RESERVATION_DB_PATH();
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM sailings"), 2);
  // The batch id has to survive the copy, since an observation is tied to its batch by this number
  // alone.
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM sailing_observations WHERE batch_id = 7"), 1);
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM booking_journeys"), 0);
  // This count and the total below work as a pair: B1 arrived, and a total of 1 means B2, known
  // only from a pdf, did not.
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM booking_journeys WHERE booking_number='B1'"),
            1);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM booking_journeys"), 1);
  // Three sources existed, two of them on journey 1. One remaining row shows that sources are
  // filtered by type and not just by their journey.
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM booking_sources"), 1);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM import_runs"), 1);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM task_runs"), 1);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM availability_watches"), 1);
  // One match here and one row in total show that 2025-06-09 was left out, although its route is
  // the same. The timetable file keeps both days.
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM sailings WHERE travel_date='2025-06-02'"), 1);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM sailings"), 1);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM timetable_coverage"), 1);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM sailing_changes"), 1);
  // Observations are history of the timetable and stay out of the reservation file, even for the
  // day of a carried journey.
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM sailing_observations"), 0);
  EXPECT_EQ(schema_value("database_role", timetable), "explorer");
  EXPECT_EQ(schema_value("database_role", reservation), "reservation");
  // The value differs from run to run, so the test asks only that something was recorded.
  EXPECT_NE(schema_value("split_migrated_at", timetable), "");
  EXPECT_NE(schema_value("split_migrated_at", reservation), "");
}

TEST_F(MigrationTest, CopiedJourneysWithOldNamesAreRepairedOnNextUse) {
  const fs::path legacy = paths::LEGACY_DB_PATH();
  initialize_database(legacy);
  with_connection(legacy, [](sqlite::Connection& c) {
    // The bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character left where a
    // letter could not be decoded. The escape may stand directly before the n because n is no hex
    // digit; a letter from a to f would be read as part of it.
    c.exec_script(
        "INSERT INTO booking_journeys (id, journey_key, booking_number, departure_date,"
        " departure_time, origin_name, destination_name, imported_at) VALUES"
        " (1, 'old', 'B1', '2025-06-02', '08:00', 'Wittd\xEF\xBF\xBDn', 'Dagebüll', 't');"
        "INSERT INTO booking_sources (journey_id, source_type, source_ref, imported_at)"
        " VALUES (1, 'online-readonly', 'r1', 't')");
  });
  migrate_split_databases();

  const fs::path reservation = paths::RESERVATION_DB_PATH();
  // The repair is checked after this further initialization, as a later program start would
  // perform it.
  initialize_database(reservation);
  const auto journeys = with_connection(reservation, [](sqlite::Connection& c) {
    return c.query("SELECT journey_key, origin_name FROM booking_journeys");
  });
  // An assertion that stops the test, because the lines below index the first row.
  ASSERT_EQ(journeys.size(), 1u);
  EXPECT_EQ(journeys[0].text("origin_name"), "Wittdün / Amrum");
  // The key is computed from the port names, so repairing the name alone would leave a key that no
  // longer matches its journey. The old key must therefore be replaced together with the name.
  EXPECT_EQ(journeys[0].text("journey_key"),
            _journey_key("B1", "2025-06-02", "08:00", "Wittdün / Amrum", "Dagebüll"));
  EXPECT_EQ(schema_value("booking_port_names_checked", reservation), "1");
}

TEST_F(MigrationTest, GuardKeepsTheSplitFromRunningTwice) {
  write_legacy();
  initialize_project_databases();
  const fs::path timetable = paths::EXPLORER_DB_PATH();
  const fs::path reservation = paths::RESERVATION_DB_PATH();
  // Emptying the tables makes a repeated copy visible: if the split ran again, B1 would come back
  // from the legacy file. Sources go first because they refer to journeys by id.
  with_connection(reservation, [](sqlite::Connection& c) {
    c.execute("DELETE FROM booking_sources");
    c.execute("DELETE FROM booking_journeys");
  });

  // A direct second call reports 2 timetable rows instead of 7 and no online journeys, and the
  // emptied tables must stay empty.
  nlohmann::ordered_json second = migrate_split_databases();
  EXPECT_EQ(second.dump(),
            R"({"legacy":true,"already_split":true,"timetable_rows":2,"online_journeys":0})");
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM booking_journeys"), 0);

  // Losing the timetable file must not reopen the split. The next start creates an empty one with
  // its role marker, although the legacy file still holds two sailings.
  fs::remove(timetable);
  nlohmann::ordered_json start = initialize_project_databases();
  EXPECT_EQ(start.dump(), R"({"already_split":true})");
  EXPECT_EQ(count(timetable, "SELECT count(*) FROM sailings"), 0);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM booking_journeys"), 0);
  EXPECT_EQ(schema_value("database_role", timetable), "explorer");
}

TEST_F(MigrationTest, FirstInstallationIsMarkedAtOnceAndItsBackupRestores) {
  const fs::path reservation = paths::RESERVATION_DB_PATH();
  initialize_project_databases();
  EXPECT_EQ(database_role(reservation), RESERVATION_ROLE);
  EXPECT_EQ(database_role(paths::EXPLORER_DB_PATH()), EXPLORER_ROLE);

  // Backed up before any second start, then restored over a later state.
  with_connection(reservation, [](sqlite::Connection& c) {
    // This row is in the backup and the one added later is not, so the count after the restore
    // tells the two states apart: 1 if the backup replaced the file, 2 if nothing happened.
    c.execute("INSERT INTO task_runs (task_name, started_at) VALUES ('erste', 'a')");
  });
  const fs::path backup = backup_database(reservation, "reservierer");
  // The backups hold the bookings too: for the user alone.
  EXPECT_EQ(fs::status(backup.parent_path()).permissions(), fs::perms::owner_all);
  // Only the group and other bits are masked out and compared; the owner bits of the file are left
  // open, whereas the directory must match exactly.
  EXPECT_EQ(fs::status(backup).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  with_connection(reservation, [](sqlite::Connection& c) {
    c.execute("INSERT INTO task_runs (task_name, started_at) VALUES ('zweite', 'b')");
  });
  // Taken before the check, to show that require_reservation_backup does not write to the file it
  // examines.
  const std::string backup_bytes = testing::read_text(backup);
  EXPECT_NO_THROW(require_reservation_backup(backup));
  EXPECT_EQ(testing::read_text(backup), backup_bytes);  // looked at, not touched
  restore_database(backup, reservation);
  EXPECT_EQ(count(reservation, "SELECT count(*) FROM task_runs"), 1);
  EXPECT_EQ(database_role(reservation), RESERVATION_ROLE);
}

TEST_F(MigrationTest, OnlyAMarkedReservationFileIsAReservationBackup) {
  initialize_project_databases();
  const fs::path unmarked = root() / "frueher.sqlite3";
  initialize_database(unmarked);  // a file of an earlier version, before its next start
  const fs::path text = root() / "brief.sqlite3";
  // At 2048 bytes the text is longer than the 100-byte SQLite header, so its content has to be the
  // reason for the refusal, not its length.
  testing::write_text(text, std::string(2048, 'k'));
  const fs::path foreign = root() / "fremd.sqlite3";
  with_connection(foreign, [](sqlite::Connection& c) { c.execute("CREATE TABLE other (x)"); });
  // Four ways to be wrong: a marked file with the other role, the right tables without a marker,
  // no database at all, and a database with unrelated tables.
  for (const fs::path& path :
       {backup_database(paths::EXPLORER_DB_PATH(), "explorer"), unmarked, text, foreign}) {
    // Written out instead of EXPECT_THROW so that the message can be compared too. All four cases
    // must give the same text, and an exception of another type escapes and fails the test.
    try {
      require_reservation_backup(path);
      ADD_FAILURE() << path;
    } catch (const InvalidInput& e) {
      EXPECT_STREQ(e.what(), NOT_A_RESERVATION_BACKUP);
    }
  }
  // The refused check must not have added the marker itself.
  EXPECT_EQ(database_role(unmarked), "");
  // An existing file without its marker gets it at the next start, as before.
  fs::remove(paths::RESERVATION_DB_PATH());
  // initialize_database creates the tables without a role; initialize_project_databases is the
  // step that marks the file.
  initialize_database(paths::RESERVATION_DB_PATH());
  EXPECT_EQ(database_role(paths::RESERVATION_DB_PATH()), "");
  initialize_project_databases();
  EXPECT_EQ(database_role(paths::RESERVATION_DB_PATH()), RESERVATION_ROLE);
}

// The tables share id and name, while extra exists only in the source and fresh only in the
// target. Row 2 is present on both sides with different names.
TEST_F(MigrationTest, CopyRowsUsesCommonColumnsOnly) {
  const fs::path a = root() / "a.sqlite3";
  const fs::path b = root() / "b.sqlite3";
  auto source = connect_db(a);
  auto target = connect_db(b);
  source->exec_script(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, extra TEXT);"
      "INSERT INTO t VALUES (1, 'eins', 'x'), (2, 'zwei', 'y'), (3, 'drei', 'z')");
  target->exec_script(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, fresh TEXT DEFAULT 'neu');"
      "INSERT INTO t (id, name) VALUES (2, 'alt')");
  // The filter id >= 2 selects rows 2 and 3, and the returned count includes row 2 although it
  // overwrites an existing row.
  EXPECT_EQ(_copy_rows(*source, *target, "t", "id >= ?1", {std::int64_t{2}}), 2);
  // A table that does not exist counts as zero rows and is no error.
  EXPECT_EQ(_copy_rows(*source, *target, "missing"), 0);
  const auto rows = target->query("SELECT id, name, fresh FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text("name"), "zwei");
  // The source has no such column, so the value comes from the default of the target table.
  EXPECT_EQ(rows[0].text("fresh"), "neu");
  EXPECT_EQ(rows[1].text("name"), "drei");
}

}  // namespace
}  // namespace faehre
