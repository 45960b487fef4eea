/*
 * Exercises the database layer on real SQLite files and looks at the rows as well as the file
 * itself: its size, times, header and locks. with_connection is the usual path: it opens the file,
 * runs the given function, commits on a normal end, rolls back on an exception and closes in both
 * cases. initialize_database brings a new or older file to the current schema and leaves marks in
 * schema_meta and in the file header, so that a later call can tell cheaply that nothing is left
 * to do. Several tests undo those marks by hand to send a file through the checks again.
 */
#include "core/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/harbors.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using testing::Sandbox;

class DatabaseTest : public Sandbox {
 protected:
  fs::path db() const { return root() / "data" / "test.sqlite3"; }

  // Each call opens and closes its own connection, so the result comes from the committed file and
  // not from state of an earlier connection.
  std::vector<sqlite::Row> rows(const std::string& sql) {
    return with_connection(db(), [&](sqlite::Connection& c) { return c.query(sql); });
  }
  void exec(const std::string& sql) {
    with_connection(db(), [&](sqlite::Connection& c) { c.exec_script(sql); });
  }
  // Sorted by name, so the order in which objects were created does not matter.
  std::string schema_dump() {
    std::string out;
    for (const auto& r : rows("SELECT type, name, sql FROM sqlite_schema ORDER BY name")) {
      out += r.text("type") + " " + r.text("name") + " " + r.text("sql") + "\n";
    }
    return out;
  }
};

// Open descriptors of this process that refer to path.
int open_handles(const fs::path& path) {
  int n = 0;
  // Linux lists each open descriptor here as a link to its file. With an error_code, a link that
  // cannot be read gives an empty path, which does not match.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == path) ++n;
  }
  return n;
}

TEST_F(DatabaseTest, ConnectionFollowsTheSharedRules) {
  auto connection = connect_db(db());
  EXPECT_TRUE(fs::exists(db()));
  EXPECT_EQ(sqlite::value_text(*connection->query_value("PRAGMA journal_mode")), "delete");
  // 2 is FULL in SQLite's numbering. This setting, foreign_keys and busy_timeout belong to the
  // connection and are not stored in the file, so each new connection has to set them. The timeout
  // is in milliseconds.
  EXPECT_EQ(sqlite::value_integer(*connection->query_value("PRAGMA synchronous")), 2);
  EXPECT_EQ(sqlite::value_integer(*connection->query_value("PRAGMA foreign_keys")), 1);
  EXPECT_EQ(sqlite::value_integer(*connection->query_value("PRAGMA busy_timeout")), 20000);
}

TEST_F(DatabaseTest, OtherJournalModeIsRefused) {
  // An in-memory database can only be in journal mode "memory".
  try {
    connect_db(":memory:");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "SQLite-Journalmodus ist unerwartet: memory");
  }
}

TEST_F(DatabaseTest, FileThatIsNotSqliteIsRefusedAndLeftAlone) {
  const std::string content =
      "Dies ist keine Datenbank, sondern ein Brief.\n" + std::string(600, 'x');
  testing::write_text(db(), content);
  EXPECT_THROW(initialize_database(db()), sqlite::SqliteError);
  EXPECT_EQ(testing::read_text(db()), content);
  // A journal left beside the file would be the trace of a write that had begun.
  EXPECT_FALSE(fs::exists(db().string() + "-journal"));
}

TEST_F(DatabaseTest, ScopeCommitsOnNormalEndRollsBackOnErrorAndAlwaysCloses) {
  initialize_database(db());
  with_connection(db(), [](sqlite::Connection& c) {
    c.execute("INSERT INTO schema_meta (key, value) VALUES (?1, ?2)", "kept", "1");
    c.execute("INSERT INTO schema_meta (key, value) VALUES (?1, ?2)", "kept too", "2");
  });
  EXPECT_EQ(open_handles(db()), 0);
  // The insert succeeds and the exception comes after it, so it takes a rollback to remove the
  // row. The exception must still reach the caller with its own type.
  EXPECT_THROW(with_connection(db(),
                               [](sqlite::Connection& c) {
                                 c.execute("INSERT INTO schema_meta VALUES ('lost', '1')");
                                 throw InvalidInput("Abbruch");
                               }),
               InvalidInput);
  EXPECT_EQ(open_handles(db()), 0);
  EXPECT_EQ(schema_value("kept", db()), "1");
  EXPECT_EQ(schema_value("kept too", db()), "2");
  // An absent key reads as an empty string, so the row is gone.
  EXPECT_EQ(schema_value("lost", db()), "");
}

TEST_F(DatabaseTest, RowsAreReadByColumnName) {
  initialize_database(db());
  const auto r = rows("SELECT 'x' AS a, 42 AS b, NULL AS c, 2.5 AS d");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text("a"), "x");
  EXPECT_EQ(r[0].integer("b"), 42);
  EXPECT_TRUE(r[0].is_null("c"));
  EXPECT_EQ(r[0].optional_text("c"), std::nullopt);
  // A value keeps the type SQLite gave it, and an unknown column name is an error, not a NULL.
  EXPECT_EQ(std::get<double>(r[0]["d"]), 2.5);
  EXPECT_THROW(r[0]["missing"], InvalidInput);
}

TEST_F(DatabaseTest, InitialisingTwiceGivesTheSameSchemaAndMarkers) {
  initialize_database(db());
  const std::string first = schema_dump();
  initialize_database(db());
  EXPECT_EQ(schema_dump(), first);
  EXPECT_EQ(schema_value("schema_version", db()), "8");
  EXPECT_EQ(schema_value("sailing_observations_seeded", db()), "1");
  EXPECT_EQ(schema_value("booking_port_names_checked", db()), "1");
  const auto tables = rows("SELECT count(*) AS n FROM sqlite_schema WHERE type = 'table'");
  // Counts each entry of type table in sqlite_schema; a table added to the schema means raising
  // this number.
  EXPECT_EQ(tables[0].integer("n"), 13);
}

TEST_F(DatabaseTest, UpToDateFileIsOnlyRead) {
  initialize_database(db());
  for (int i = 0; i < 20; ++i) {
    exec(
        "INSERT INTO booking_journeys (journey_key, departure_date, origin_name, "
        "destination_name, imported_at) VALUES ('k" +
        std::to_string(i) + "', '2025-06-02', 'Dagebüll', 'Wyk / Föhr', 'x')");
  }
  struct stat before {};
  ASSERT_EQ(::stat(db().c_str(), &before), 0);

  // Another connection holds the write lock: a write attempt would wait 20
  // seconds and fail, a pure read goes through.
  sqlite::Connection holder(db());
  // BEGIN IMMEDIATE takes SQLite's reserved lock, under which others can still read but not write.
  // The limit of 5 seconds below is well under the busy timeout of 20, so a waiting writer cannot
  // pass by chance.
  holder.exec_script("BEGIN IMMEDIATE");
  const auto start = std::chrono::steady_clock::now();
  initialize_database(db());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  holder.rollback();
  holder.close();

  struct stat after {};
  ASSERT_EQ(::stat(db().c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  // Rewriting the same bytes would keep the size but move the time, so the time is compared down
  // to nanoseconds.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(db().string() + "-journal"));
  // The role marker written again with the same value writes nothing either.
  set_schema_value("database_role", "explorer", db());
  // The first call may write the marker. The time is taken again after it, so that just the
  // repetition is measured.
  ASSERT_EQ(::stat(db().c_str(), &before), 0);
  set_schema_value("database_role", "explorer", db());
  ASSERT_EQ(::stat(db().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The statements SQLite runs for initialize_database on a fresh connection,
// its own reading of the schema included.
std::vector<std::string> statements_of_initialisation(const fs::path& path) {
  // Declared before the connection and so destroyed after it, because the trace callback holds a
  // pointer to it. The trace is set after connect_db, which keeps the statements of opening out of
  // the list.
  std::vector<std::string> seen;
  auto connection = connect_db(path);
  sqlite3_trace_v2(
      connection->handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* text) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(
            static_cast<const char*>(text));
        return 0;
      },
      &seen);
  initialize_database(connection.db());
  connection.finish();
  return seen;
}

bool reads_schema_or_markers(const std::vector<std::string>& statements) {
  for (const auto& sql : statements) {
    for (const char* name : {"sqlite_schema", "sqlite_master", "schema_meta"}) {
      if (sql.find(name) != std::string::npos) return true;
    }
  }
  return false;
}

TEST_F(DatabaseTest, ChecksRunOnlyWhenTheSchemaOrTheVersionMayHaveChanged) {
  const fs::path older = root() / "older.sqlite3";
  // SQLite raises this number with each schema change and leaves it alone when rows are written,
  // which makes it a cheap sign of a changed schema.
  const auto cookie = [](const fs::path& path) {
    return with_connection(path, [](sqlite::Connection& c) {
      return sqlite::value_integer(*c.query_value("PRAGMA schema_version"));
    });
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool checked;
    const char* expect_row;  // what the initialisation must leave in the file
  };
  // Before change runs, the file is new and fully checked. Written rows do not alter the schema,
  // so no check follows; dropping or adding objects or resetting user_version leads to one. The
  // column x is expected to stay: the check fills gaps and does not remove additions.
  const std::vector<Case> cases = {
      {"unchanged", [] {}, false, "SELECT 1 FROM schema_meta WHERE key = 'schema_version'"},
      {"rows written",
       [&] { exec("INSERT INTO task_runs (task_name, started_at) VALUES ('a', 'b')"); }, false,
       "SELECT 1 FROM task_runs"},
      {"index dropped by hand", [&] { exec("DROP INDEX ix_sailings_day_route"); }, true,
       "SELECT 1 FROM sqlite_schema WHERE name = 'ix_sailings_day_route'"},
      {"column dropped by another program",
       [&] { exec("ALTER TABLE sailings DROP COLUMN change_summary"); }, true,
       "SELECT 1 FROM pragma_table_info('sailings') WHERE name = 'change_summary'"},
      {"column added by another program", [&] { exec("ALTER TABLE task_runs ADD COLUMN x TEXT"); },
       true, "SELECT 1 FROM pragma_table_info('task_runs') WHERE name = 'x'"},
      {"older version",
       [&] {
         // Both marks are set back: user_version in the header, and the version row, which must
         // end at 8 again.
         exec(
             "PRAGMA user_version = 0; UPDATE schema_meta SET value = '7' "
             "WHERE key = 'schema_version'");
       },
       true, "SELECT 1 FROM schema_meta WHERE key = 'schema_version' AND value = '8'"},
      {"replaced by an older file with the same cookie",
       [&] {
         // The cookie alone cannot tell these files apart. Both start at the same number n;
         // dropping the index makes it n+1 in one, creating a table makes it n+1 in the other,
         // which is then checked and replaced by the first. The file now at the path has the known
         // cookie but user_version 0 and no index, so the check has to run.
         initialize_database(older);
         with_connection(older, [](sqlite::Connection& o) {
           o.exec_script("PRAGMA user_version = 0; DROP INDEX ix_sailings_day_route");
         });
         exec("CREATE TABLE extra (x)");
         initialize_database(db());
         EXPECT_EQ(cookie(older), cookie(db()));
         fs::rename(older, db());
       },
       true, "SELECT 1 FROM sqlite_schema WHERE name = 'ix_sailings_day_route'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(db());
    initialize_database(db());
    c.change();
    EXPECT_EQ(reads_schema_or_markers(statements_of_initialisation(db())), c.checked);
    // Looked up after the traced call, since that call does the repair.
    EXPECT_FALSE(rows(c.expect_row).empty());
    // Checked once, the file is known to be complete from its header.
    EXPECT_FALSE(reads_schema_or_markers(statements_of_initialisation(db())));
  }
}

TEST_F(DatabaseTest, OldSailingsTableGainsMissingColumns) {
  // A table that lacks last_changed_at and change_summary but already holds a row, with no
  // schema_meta beside it. The columns must be added without losing the row, which then has empty
  // texts in them.
  exec(
      "CREATE TABLE sailings (id INTEGER PRIMARY KEY, travel_date TEXT NOT NULL,"
      " origin TEXT NOT NULL, destination TEXT NOT NULL, departure_time TEXT NOT NULL,"
      " arrival_time TEXT NOT NULL DEFAULT '', duration_min INTEGER NOT NULL DEFAULT 0,"
      " vessel_code TEXT NOT NULL DEFAULT '', vessel_name TEXT NOT NULL DEFAULT '',"
      " voyage_number TEXT NOT NULL DEFAULT '', status_code TEXT NOT NULL DEFAULT '',"
      " status TEXT NOT NULL DEFAULT '', fetched_at TEXT NOT NULL, source TEXT NOT NULL);"
      "INSERT INTO sailings (travel_date, origin, destination, departure_time, fetched_at, source)"
      " VALUES ('2025-06-02', 'DEDAG', 'DEWYK', '08:00', 't', 's')");
  initialize_database(db());
  const auto r = rows("SELECT last_changed_at, change_summary FROM sailings");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text("last_changed_at"), "");
  EXPECT_EQ(r[0].text("change_summary"), "");
  EXPECT_EQ(schema_value("schema_version", db()), "8");
}

TEST_F(DatabaseTest, CoverageWithoutObservationsIsSeededOnce) {
  initialize_database(db());
  // As in a file of an earlier version, which never marked its checks.
  exec(
      "PRAGMA user_version = 0;"
      "DELETE FROM schema_meta WHERE key = 'sailing_observations_seeded';"
      "INSERT INTO timetable_coverage VALUES"
      " ('2025-06-02', 'DEDAG', 'DEWYK', '2025-06-01T10:00:00+02:00', 2, 'schedule'),"
      " ('2025-06-03', 'DEWYK', 'DEDAG', '2025-05-31T09:00:00+02:00', 1, 'schedule');"
      "INSERT INTO sailings (travel_date, origin, destination, departure_time, voyage_number,"
      " status_code, fetched_at, source) VALUES"
      " ('2025-06-02', 'DEDAG', 'DEWYK', '10:00', 'V2', 'OVB', 't', 'schedule'),"
      " ('2025-06-02', 'DEDAG', 'DEWYK', '08:00', 'V1', 'OK', 't', 'schedule'),"
      " ('2025-06-03', 'DEWYK', 'DEDAG', '09:00', 'V3', 'OK', 't', 'schedule')");
  // The first call seeds and the second must add nothing, or the 2 batches and 3 observations
  // below would double.
  initialize_database(db());
  initialize_database(db());
  const auto batches = rows(
      "SELECT id, observed_at, travel_date, result_count, legacy_snapshot FROM "
      "sailing_observation_batches ORDER BY id");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].text("travel_date"), "2025-06-03");  // earlier fetch first
  EXPECT_EQ(batches[1].text("observed_at"), "2025-06-01T10:00:00+02:00");
  EXPECT_EQ(batches[1].integer("result_count"), 2);
  for (const auto& b : batches) EXPECT_EQ(b.integer("legacy_snapshot"), 1);
  const auto observations = rows(
      "SELECT batch_id, observed_at, departure_time, voyage_number, status_code FROM "
      "sailing_observations ORDER BY id");
  ASSERT_EQ(observations.size(), 3u);
  // Within a batch the order is by departure, not by insertion: V2 at 10:00 was inserted before V1
  // at 08:00 but follows it. With the earlier batch in front, the sequence is V3, V1, V2.
  EXPECT_EQ(observations[1].integer("batch_id"), batches[1].integer("id"));
  EXPECT_EQ(observations[1].text("departure_time"), "08:00");
  EXPECT_EQ(observations[2].text("voyage_number"), "V2");
  // The time comes from the coverage row; the sailing's own fetched_at is 't'.
  EXPECT_EQ(observations[2].text("observed_at"), "2025-06-01T10:00:00+02:00");
}

TEST_F(DatabaseTest, BookingNamesAreRepairedAndDuplicatesMerged) {
  initialize_database(db());
  // Journey 2 already has this key, so repairing the names of journey 1 leads to a collision and a
  // merge. The key in other is free, so journey 3 keeps its row and gets new names and a new key.
  // The bytes EF BF BD in the inserted names are U+FFFD, the character that stands for undecodable
  // input.
  const std::string good = _journey_key("B1", "2025-06-02", "08:00", "Wittdün / Amrum", "Dagebüll");
  const std::string other =
      _journey_key("B2", "2025-06-03", "09:00", "Wittdün / Amrum", "Dagebüll");
  // As in a file of an earlier version: names not yet checked, checks never marked.
  exec(
      "PRAGMA user_version = 0;"
      "DELETE FROM schema_meta WHERE key = 'booking_port_names_checked';"
      "INSERT INTO booking_journeys (id, journey_key, booking_number, departure_date,"
      " departure_time, origin_name, destination_name, is_return, active, imported_at) VALUES"
      " (1, 'old-1', 'B1', '2025-06-02', '08:00', 'Wittd\xEF\xBF\xBDn', 'Dagebüll', 1, 0, 'a'),"
      " (2, '" +
      good +
      "', 'B1', '2025-06-02', '08:00', 'Wittdün / Amrum', 'Dagebüll', 0, 0, 'b'),"
      " (3, 'old-3', 'B2', '2025-06-03', '09:00', 'Amrum', 'Dageb\xEF\xBF\xBDll', 0, 1, 'c');"
      "INSERT INTO booking_sources (journey_id, source_type, source_ref, source_label,"
      " imported_at) VALUES"
      " (1, 'online-readonly', 'r1', 'neu', 't2'),"
      " (1, 'pdf', 'doc', 'Dokument', 't1'),"
      " (2, 'online-readonly', 'r1', 'alt', 't0')");
  initialize_database(db());

  const auto journeys = rows(
      "SELECT id, journey_key, origin_name, destination_name, is_return, active FROM "
      "booking_journeys ORDER BY id");
  ASSERT_EQ(journeys.size(), 2u);
  // The journey that already had the right key stays and takes over is_return = 1 from journey 1.
  // Both were inactive, so active remains 0.
  EXPECT_EQ(journeys[0].integer("id"), 2);
  EXPECT_EQ(journeys[0].integer("is_return"), 1);
  EXPECT_EQ(journeys[0].integer("active"), 0);
  EXPECT_EQ(journeys[1].integer("id"), 3);
  EXPECT_EQ(journeys[1].text("journey_key"), other);
  EXPECT_EQ(journeys[1].text("origin_name"), "Wittdün / Amrum");
  EXPECT_EQ(journeys[1].text("destination_name"), "Dagebüll");

  const auto sources = rows(
      "SELECT journey_id, source_type, source_label, imported_at FROM booking_sources "
      "ORDER BY source_type");
  // Three sources become two. Journeys 1 and 2 both had online-readonly with r1, and what remains
  // has the label and time of the newer one, t2 over t0. The pdf source has no counterpart and
  // moves to journey 2.
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].text("source_label"), "neu");
  EXPECT_EQ(sources[0].text("imported_at"), "t2");
  EXPECT_EQ(sources[1].text("source_type"), "pdf");
  for (const auto& s : sources) EXPECT_EQ(s.integer("journey_id"), 2);
}

TEST_F(DatabaseTest, SchemaValues) {
  // Reading works before the database has been set up and gives an empty string, not an error.
  EXPECT_EQ(schema_value("absent", db()), "");
  set_schema_value("database_role", "explorer", db());
  set_schema_value("database_role", "reservation", db());
  EXPECT_EQ(schema_value("database_role", db()), "reservation");
}

TEST_F(DatabaseTest, ChangeStampMovesWithEveryCommitAndOnlyThen) {
  EXPECT_FALSE(database_change_stamp(db()));  // no file yet
  // SQLite keeps the change counter in bytes 24 to 27 of the file, which six bytes do not reach.
  testing::write_text(db(), "SQLite");        // shorter than the header field
  EXPECT_FALSE(database_change_stamp(db()));
  fs::remove(db());

  initialize_database(db());
  exec("CREATE TABLE t (v INTEGER)");
  const auto before = database_change_stamp(db());
  ASSERT_TRUE(before);
  struct stat st {};
  ASSERT_EQ(::stat(db().c_str(), &st), 0);
  // The inode tells a file that was replaced from one written in place, even where the counters
  // agree.
  EXPECT_EQ(before->inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(before->size, static_cast<std::int64_t>(fs::file_size(db())));
  rows("SELECT * FROM t");
  EXPECT_EQ(database_change_stamp(db()), before);  // reading changes nothing

  exec("INSERT INTO t VALUES (1)");
  const auto after = database_change_stamp(db());
  ASSERT_TRUE(after);
  // One exec is one transaction and raises the counter by exactly 1. That relies on journal mode
  // delete; in WAL mode SQLite does not move the counter with each commit.
  EXPECT_EQ(after->change_counter, before->change_counter + 1);
  EXPECT_NE(after, before);
  // A rolled-back write leaves the file as it was.
  EXPECT_THROW(with_connection(db(),
                               [](sqlite::Connection& c) {
                                 c.execute("INSERT INTO t VALUES (2)");
                                 throw Error("abgebrochen");
                               }),
               Error);
  EXPECT_EQ(database_change_stamp(db())->change_counter, after->change_counter);
}

// Whether another process could take the write lock on path right now: the
// lock a writer needs on the bytes SQLite's readers lock (0x40000002, 510 long).
// The child uses no SQLite: its copy of the library's state thinks it holds our locks.
bool another_process_could_write(const fs::path& path) {
  // These locks belong to a process and are not inherited through fork, so the child competes with
  // its parent like a stranger. F_SETLK gives up at once instead of waiting, and the child's exit
  // releases what it took.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000002;
    lock.l_len = 510;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return true;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Closing any descriptor of a file drops every lock the process holds on it,
// those of SQLite's own descriptors included.
TEST_F(DatabaseTest, ChangeStampLeavesAReadersLockInPlace) {
  initialize_database(db());
  exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
  ASSERT_TRUE(another_process_could_write(db()));
  with_connection(db(), [&](sqlite::Connection& c) {
    c.exec_script("BEGIN");
    // BEGIN alone takes no lock. This first read takes the shared lock, and the open transaction
    // keeps it while the stamps are taken.
    c.query("SELECT * FROM t");
    ASSERT_FALSE(another_process_could_write(db()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(database_change_stamp(db()));
    EXPECT_FALSE(another_process_could_write(db()));
  });
  // The transaction is over, so the lock must be gone. This also shows that the probe can answer
  // both ways.
  EXPECT_TRUE(another_process_could_write(db()));
}

TEST(Timestamps, LocalTimeWithOffsetAndSecondsCut) {
  const char* old = ::getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // A rule string needs no time zone database on the machine.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  using namespace std::chrono;
  // 08:15:00.7 UTC is 10:15:00 at +02:00. The winter moment crosses midnight into 6 January and
  // ends in 59.999 seconds: rounding would give 00:31:00, cutting gives 00:30:59.
  const auto summer = sys_days{2025y / June / 2} + 8h + 15min + 700ms;
  const auto winter = sys_days{2025y / January / 5} + 23h + 30min + 59s + 999ms;
  EXPECT_EQ(iso_timestamp(summer), "2025-06-02T10:15:00+02:00");
  EXPECT_EQ(iso_timestamp(winter), "2025-01-06T00:30:59+01:00");
  ::setenv("TZ", "<-0330>3:30", 1);
  ::tzset();
  // POSIX counts offsets west of Greenwich as positive, so 3:30 in the rule means -03:30, and
  // 08:15 UTC becomes 04:45.
  EXPECT_EQ(iso_timestamp(summer), "2025-06-02T04:45:00-03:30");
  // The environment is shared by the whole process. A TZ that was unset must be unset again, since
  // an empty one means UTC and not the system's zone.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // 19 characters of date and time plus 6 of offset.
  EXPECT_EQ(now_iso().size(), 25u);
}

TEST(JourneyKey, FoldsCaseNormalisesNamesAndDay) {
  // The digest at the end fixes the exact text that is hashed: the parts in this order, folded and
  // joined with '|'. Keys are stored in booking_journeys, so after a change of that text existing
  // rows would no longer match.
  const std::string key = _journey_key("AB12", "2025-06-02", "08:00", "Dagebüll", "Wyk / Föhr");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Full case folding: "ß" and "SS" are the same key; short names and display
  // days give the key of the normal form.
  EXPECT_EQ(_journey_key("STRASSE", "2025-06-02", "", "", ""),
            _journey_key("straße", "2025-06-02", "", "", ""));
  // A lower-case number, a day written dd.mm.yyyy and a short harbour name, all in one call.
  EXPECT_EQ(_journey_key("ab12", "02.06.2025", "08:00", "Dagebüll", "Föhr"), key);
  EXPECT_NE(_journey_key("AB13", "2025-06-02", "08:00", "Dagebüll", "Wyk / Föhr"), key);
  // sha256("ab12|2025-06-02|08:00|dagebüll|wyk / föhr")
  EXPECT_EQ(key, "b90d3c561db7a7d728c001bcfcc773082cd0857217033aa63a194b17531874ac");
}

}  // namespace
}  // namespace faehre
