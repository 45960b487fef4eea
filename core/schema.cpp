#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/database.h"
#include "core/harbors.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

// One object of the database. Type and name must be spelled as sqlite_schema stores them, because
// schema_complete compares them byte by byte; a mismatch would make every start take the write
// path. The SQL is run again on files that already have the object, so it needs IF NOT EXISTS. A
// table must stand before its indexes in the list, since apply_schema runs it from top to bottom.
struct SchemaObject {
  const char* type;
  const char* name;
  const char* sql;
};

// Additive only: objects are created when missing and never dropped or renamed.
const std::vector<SchemaObject> SCHEMA = {
    {"table", "schema_meta",
     "CREATE TABLE IF NOT EXISTS schema_meta ("
     " key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
    {"table", "timetable_coverage",
     "CREATE TABLE IF NOT EXISTS timetable_coverage ("
     " travel_date TEXT NOT NULL, origin TEXT NOT NULL, destination TEXT NOT NULL,"
     " fetched_at TEXT NOT NULL, result_count INTEGER NOT NULL, source TEXT NOT NULL,"
     " PRIMARY KEY (travel_date, origin, destination))"},
    {"table", "sailings",
     "CREATE TABLE IF NOT EXISTS sailings ("
     " id INTEGER PRIMARY KEY, travel_date TEXT NOT NULL, origin TEXT NOT NULL,"
     " destination TEXT NOT NULL, departure_time TEXT NOT NULL,"
     " arrival_time TEXT NOT NULL DEFAULT '', duration_min INTEGER NOT NULL DEFAULT 0,"
     " vessel_code TEXT NOT NULL DEFAULT '', vessel_name TEXT NOT NULL DEFAULT '',"
     " voyage_number TEXT NOT NULL DEFAULT '', status_code TEXT NOT NULL DEFAULT '',"
     " status TEXT NOT NULL DEFAULT '', last_changed_at TEXT NOT NULL DEFAULT '',"
     " change_summary TEXT NOT NULL DEFAULT '', fetched_at TEXT NOT NULL, source TEXT NOT NULL,"
     " UNIQUE (travel_date, origin, destination, departure_time, voyage_number))"},
    {"index", "ix_sailings_day_route",
     "CREATE INDEX IF NOT EXISTS ix_sailings_day_route"
     " ON sailings (travel_date, origin, destination, departure_time)"},
    // Only sailings not yet marked departed: the departed marking reads the
    // days up to today from it instead of every stored sailing.
    {"index", "ix_sailings_pending_departure",
     "CREATE INDEX IF NOT EXISTS ix_sailings_pending_departure"
     " ON sailings (travel_date, departure_time, status_code) WHERE status_code <> 'DEP'"},
    {"table", "sailing_changes",
     "CREATE TABLE IF NOT EXISTS sailing_changes ("
     " id INTEGER PRIMARY KEY, travel_date TEXT NOT NULL, origin TEXT NOT NULL,"
     " destination TEXT NOT NULL, departure_time TEXT NOT NULL DEFAULT '',"
     " voyage_number TEXT NOT NULL DEFAULT '', change_type TEXT NOT NULL,"
     " old_status_code TEXT NOT NULL DEFAULT '', new_status_code TEXT NOT NULL DEFAULT '',"
     " summary TEXT NOT NULL, changed_at TEXT NOT NULL)"},
    {"index", "ix_sailing_changes_day_route",
     "CREATE INDEX IF NOT EXISTS ix_sailing_changes_day_route"
     " ON sailing_changes (travel_date, origin, destination, changed_at)"},
    {"table", "sailing_observation_batches",
     "CREATE TABLE IF NOT EXISTS sailing_observation_batches ("
     " id INTEGER PRIMARY KEY, observed_at TEXT NOT NULL, travel_date TEXT NOT NULL,"
     " origin TEXT NOT NULL, destination TEXT NOT NULL, result_count INTEGER NOT NULL,"
     " source TEXT NOT NULL, legacy_snapshot INTEGER NOT NULL DEFAULT 0)"},
    {"index", "ix_sailing_observation_batches_day_time",
     "CREATE INDEX IF NOT EXISTS ix_sailing_observation_batches_day_time"
     " ON sailing_observation_batches (travel_date, observed_at, origin, destination)"},
    {"table", "sailing_observations",
     "CREATE TABLE IF NOT EXISTS sailing_observations ("
     " id INTEGER PRIMARY KEY,"
     " batch_id INTEGER NOT NULL REFERENCES sailing_observation_batches(id),"
     " observed_at TEXT NOT NULL, travel_date TEXT NOT NULL, origin TEXT NOT NULL,"
     " destination TEXT NOT NULL, departure_time TEXT NOT NULL DEFAULT '',"
     " arrival_time TEXT NOT NULL DEFAULT '', duration_min INTEGER NOT NULL DEFAULT 0,"
     " vessel_code TEXT NOT NULL DEFAULT '', vessel_name TEXT NOT NULL DEFAULT '',"
     " voyage_number TEXT NOT NULL DEFAULT '', status_code TEXT NOT NULL DEFAULT '',"
     " status TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT '')"},
    {"index", "ix_sailing_observations_day_time",
     "CREATE INDEX IF NOT EXISTS ix_sailing_observations_day_time"
     " ON sailing_observations (travel_date, observed_at, origin, destination)"},
    {"index", "ix_sailing_observations_batch",
     "CREATE INDEX IF NOT EXISTS ix_sailing_observations_batch"
     " ON sailing_observations (batch_id, departure_time, voyage_number)"},
    {"table", "booking_journeys",
     "CREATE TABLE IF NOT EXISTS booking_journeys ("
     " id INTEGER PRIMARY KEY, journey_key TEXT NOT NULL UNIQUE,"
     " booking_number TEXT NOT NULL DEFAULT '', departure_date TEXT NOT NULL,"
     " departure_time TEXT NOT NULL DEFAULT '', origin_name TEXT NOT NULL DEFAULT '',"
     " destination_name TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT '',"
     " is_return INTEGER NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1,"
     " imported_at TEXT NOT NULL)"},
    {"index", "ix_booking_journeys_date",
     "CREATE INDEX IF NOT EXISTS ix_booking_journeys_date"
     " ON booking_journeys (departure_date, departure_time)"},
    {"table", "booking_sources",
     "CREATE TABLE IF NOT EXISTS booking_sources ("
     " id INTEGER PRIMARY KEY,"
     " journey_id INTEGER NOT NULL REFERENCES booking_journeys(id) ON DELETE CASCADE,"
     " source_type TEXT NOT NULL, source_ref TEXT NOT NULL DEFAULT '',"
     " source_label TEXT NOT NULL DEFAULT '', imported_at TEXT NOT NULL,"
     " UNIQUE (journey_id, source_type, source_ref))"},
    {"table", "import_runs",
     "CREATE TABLE IF NOT EXISTS import_runs ("
     " id INTEGER PRIMARY KEY, source_type TEXT NOT NULL, source_ref TEXT NOT NULL,"
     " started_at TEXT NOT NULL, finished_at TEXT NOT NULL, records_seen INTEGER NOT NULL,"
     " journeys_saved INTEGER NOT NULL, note TEXT NOT NULL DEFAULT '')"},
    {"table", "availability_watches",
     "CREATE TABLE IF NOT EXISTS availability_watches ("
     " id INTEGER PRIMARY KEY, installation_id TEXT NOT NULL,"
     " email_address TEXT NOT NULL DEFAULT '', travel_date TEXT NOT NULL,"
     " origin TEXT NOT NULL, destination TEXT NOT NULL, departure_time TEXT NOT NULL,"
     " interval_minutes INTEGER NOT NULL DEFAULT 1440, active INTEGER NOT NULL DEFAULT 1,"
     " created_at TEXT NOT NULL, updated_at TEXT NOT NULL,"
     " last_checked_at TEXT NOT NULL DEFAULT '', last_status_code TEXT NOT NULL DEFAULT '',"
     " last_status TEXT NOT NULL DEFAULT '', became_available_at TEXT NOT NULL DEFAULT '',"
     " notification_sent_at TEXT NOT NULL DEFAULT '',"
     " UNIQUE (installation_id, travel_date, origin, destination, departure_time))"},
    {"index", "ix_availability_watches_due",
     "CREATE INDEX IF NOT EXISTS ix_availability_watches_due"
     " ON availability_watches (active, travel_date, last_checked_at)"},
    {"table", "task_runs",
     "CREATE TABLE IF NOT EXISTS task_runs ("
     " id INTEGER PRIMARY KEY, task_name TEXT NOT NULL, started_at TEXT NOT NULL,"
     " finished_at TEXT NOT NULL DEFAULT '', success INTEGER NOT NULL DEFAULT 0,"
     " checked_items INTEGER NOT NULL DEFAULT 0, changed_items INTEGER NOT NULL DEFAULT 0,"
     " error_count INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '')"},
    {"index", "ix_task_runs_name_started",
     "CREATE INDEX IF NOT EXISTS ix_task_runs_name_started"
     " ON task_runs (task_name, started_at DESC)"},
    {"table", "scan_jobs",
     "CREATE TABLE IF NOT EXISTS scan_jobs ("
     " id TEXT PRIMARY KEY, scan_kind TEXT NOT NULL, start_date TEXT NOT NULL,"
     " requested_end_date TEXT NOT NULL, effective_end_date TEXT NOT NULL DEFAULT '',"
     " status TEXT NOT NULL, total_requests INTEGER NOT NULL,"
     " processed_requests INTEGER NOT NULL DEFAULT 0,"
     " successful_requests INTEGER NOT NULL DEFAULT 0,"
     " failed_requests INTEGER NOT NULL DEFAULT 0, started_at TEXT NOT NULL,"
     " updated_at TEXT NOT NULL, finished_at TEXT NOT NULL DEFAULT '',"
     " last_error TEXT NOT NULL DEFAULT '')"},
    {"table", "scan_job_items",
     "CREATE TABLE IF NOT EXISTS scan_job_items ("
     " job_id TEXT NOT NULL REFERENCES scan_jobs(id) ON DELETE CASCADE,"
     " sequence_no INTEGER NOT NULL, travel_date TEXT NOT NULL, origin TEXT NOT NULL,"
     " destination TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending',"
     " result_count INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0,"
     " last_error TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL,"
     " PRIMARY KEY (job_id, sequence_no))"},
    {"index", "ix_scan_job_items_pending",
     "CREATE INDEX IF NOT EXISTS ix_scan_job_items_pending"
     " ON scan_job_items (job_id, status, sequence_no)"},
};

// A column to add to a table that already exists, where CREATE TABLE IF NOT EXISTS changes
// nothing. SQLite accepts a NOT NULL column in ALTER TABLE only with a default that is not null,
// so the definition has to carry one.
struct ColumnAddition {
  const char* table;
  const char* column;
  const char* definition;
};

// Columns that files of earlier versions lack.
const std::vector<ColumnAddition> COLUMN_ADDITIONS = {
    {"sailings", "last_changed_at", "TEXT NOT NULL DEFAULT ''"},
    {"sailings", "change_summary", "TEXT NOT NULL DEFAULT ''"},
};

// Names are compared in place: this runs on every initialisation.
bool schema_complete(sqlite::Connection& db) {
  // One flag per entry of SCHEMA keeps an entry from being counted twice, and missing counts down
  // so that the scan can stop as soon as the last entry is found. Only existence is checked: a
  // changed CREATE statement for an object that is already there goes unnoticed here, so a new
  // column also needs an entry in COLUMN_ADDITIONS.
  std::vector<bool> found(SCHEMA.size(), false);
  std::size_t missing = SCHEMA.size();
  auto stmt = db.prepare("SELECT type, name FROM sqlite_schema");
  while (missing > 0 && stmt.step()) {
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 0));
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 1));
    if (type == nullptr || name == nullptr) continue;
    for (std::size_t i = 0; i < SCHEMA.size(); ++i) {
      if (!found[i] && std::strcmp(SCHEMA[i].name, name) == 0 &&
          std::strcmp(SCHEMA[i].type, type) == 0) {
        found[i] = true;
        --missing;
        break;
      }
    }
  }
  return missing == 0;
}

// Reads the connection's parsed schema; no statement needed.
bool columns_complete(sqlite::Connection& db) {
  for (const auto& addition : COLUMN_ADDITIONS) {
    // The output pointers are null because the result code alone answers the question: SQLite
    // reports an error when the table or the column does not exist.
    if (sqlite3_table_column_metadata(db.handle(), "main", addition.table, addition.column, nullptr,
                                      nullptr, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
  }
  return true;
}

// Present once every stored journey has had its harbour names normalised. The
// booking import stores normalised names only; anything that brings rows in
// from another file removes the marker (see _copy_rows), and files of earlier
// versions never have it. So an up-to-date file need not read its journeys.
const char* const PORT_NAMES_CHECKED = "booking_port_names_checked";

// Reads one marker. A missing key yields the fallback instead of an error, but the table
// schema_meta itself must exist, so apply_schema has to come first on a new file.
std::string meta(sqlite::Connection& db, std::string_view key) {
  return sqlite::value_text(
      db.query_value("SELECT value FROM schema_meta WHERE key = ?1", key).value_or(""));
}

// Leaves an equal value untouched, which spares a write. The upsert covers both remaining cases, a
// key that is missing and a key with another value.
void put_meta_if_different(sqlite::Connection& db, std::string_view key, std::string_view value) {
  if (meta(db, key) == value) return;
  db.execute(
      "INSERT INTO schema_meta (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

// Compares the three markers with the values initialize_database leaves behind. A key without a
// row leaves its flag false, so a file that lacks a marker counts as outdated.
bool markers_current(sqlite::Connection& db) {
  bool version = false;
  bool seeded = false;
  bool names = false;
  // All markers in one cheap statement; the table holds only a few keys.
  auto stmt = db.prepare("SELECT key, value FROM schema_meta");
  while (stmt.step()) {
    const std::string key = sqlite::value_text(stmt.column(0));
    const std::string value = sqlite::value_text(stmt.column(1));
    // Tested for equality, so a new SCHEMA_VERSION sends every existing file through the write
    // path once, even if no table or column has changed.
    if (key == "schema_version") version = value == SCHEMA_VERSION;
    if (key == "sailing_observations_seeded") seeded = value == "1";
    if (key == PORT_NAMES_CHECKED) names = value == "1";
  }
  return version && seeded && names;
}

std::int64_t pragma_number(sqlite::Connection& db, const char* pragma) {
  return sqlite::value_integer(db.query_value(pragma).value_or(std::int64_t{0}));
}

constexpr std::int64_t version_number(const char* text) {
  std::int64_t n = 0;
  for (; *text != '\0'; ++text) n = n * 10 + (*text - '0');
  return n;
}
static_assert(version_number(SCHEMA_VERSION) > 0 && version_number(SCHEMA_VERSION) < 128);

// The header's user version records at which schema cookie the checks last
// found the file complete: the schema version in the top byte, the cookie's
// low 24 bits below. Both sit in the header SQLite reads anyway, so an
// up-to-date file is recognised without parsing its schema. Any schema change
// moves the cookie, a file put in place of another brings its own header, and
// a later schema version writes another top byte.
std::int64_t checked_mark(std::int64_t cookie) {
  return version_number(SCHEMA_VERSION) << 24 | (cookie & 0xffffff);
}

// The user version is read first: a schema change between the two reads then
// shows as a mismatch, never as a match.
bool checked_at_current_cookie(sqlite::Connection& db) {
  const std::int64_t mark = pragma_number(db, "PRAGMA user_version");
  return mark == checked_mark(pragma_number(db, "PRAGMA schema_version"));
}

// Inside the write transaction that leaves the file complete.
void mark_checked(sqlite::Connection& db) {
  db.exec_script("PRAGMA user_version = " +
                 std::to_string(checked_mark(pragma_number(db, "PRAGMA schema_version"))));
}

// Read-only look whether anything would be written, under one read lock;
// returns the schema cookie it saw when nothing would. Whatever it decides is
// checked again inside the write transaction.
std::optional<std::int64_t> up_to_date(sqlite::Connection& db) {
  sqlite::Transaction read(db, sqlite::Transaction::Kind::Deferred);
  std::optional<std::int64_t> cookie;
  if (schema_complete(db) && columns_complete(db) && markers_current(db)) {
    cookie = pragma_number(db, "PRAGMA schema_version");
  }
  read.commit();
  return cookie;
}

// The mark only spares later checks. It is written when the write lock is
// free at once and the file writable, so that an up-to-date file stays
// readable while another program writes, or when it may only be read.
void mark_checked_if_free(sqlite::Connection& db, std::int64_t cookie) {
  const auto wait = db.busy_timeout();
  db.set_busy_timeout(std::chrono::milliseconds(0));
  try {
    db.begin_immediate();
    if (pragma_number(db, "PRAGMA schema_version") == cookie) mark_checked(db);
    db.commit();
  } catch (const sqlite::SqliteError& e) {
    db.rollback();
    db.set_busy_timeout(wait);
    const int code = e.code();
    if (code != sqlite::BUSY && code != sqlite::LOCKED && code != sqlite::READONLY) throw;
    return;
  }
  db.set_busy_timeout(wait);
}

void apply_schema(sqlite::Connection& db) {
  for (const auto& object : SCHEMA) db.execute(object.sql);
}

}  // namespace

// Returns true if the column was added and false if it was there already. The table must exist:
// for a missing one table_columns gives an empty list, and the ALTER TABLE below then fails.
bool _ensure_column(sqlite::Connection& connection, std::string_view table, std::string_view column,
                    std::string_view definition) {
  const auto columns = connection.table_columns(table);
  if (std::find(columns.begin(), columns.end(), column) != columns.end()) return false;
  // Table and column are quoted, but the definition goes into the SQL as it stands, so it must
  // come from constants of the program.
  connection.execute("ALTER TABLE " + sqlite::quote_identifier(table) + " ADD COLUMN " +
                     sqlite::quote_identifier(column) + " " + std::string(definition));
  return true;
}

// Gives each journey its normalised harbour names and the journey key that follows from them. If
// another row already has that key, the two are the same journey: the sources and flags of the
// current row move to the other one and the current row is deleted. Running it again on a repaired
// table changes nothing. It makes several dependent writes per journey, so it belongs inside a
// transaction, as in initialize_database.
void _repair_booking_port_names(sqlite::Connection& connection) {
  // Ascending ids decide which duplicate survives. If rows 3 and 7 both need new names and end up
  // with the same key, row 3 is renamed first, and row 7 then finds it and is merged into it. If
  // row 7 has normal names and that key from the start, row 3 is merged into row 7 instead.
  const auto journeys = connection.query(
      "SELECT id, booking_number, departure_date, departure_time, origin_name, "
      "destination_name, is_return, active FROM booking_journeys ORDER BY id");
  for (const auto& journey : journeys) {
    const std::string origin = journey.text("origin_name");
    const std::string destination = journey.text("destination_name");
    const std::string normal_origin = _normalize_port(origin);
    const std::string normal_destination = _normalize_port(destination);
    if (normal_origin == origin && normal_destination == destination) continue;

    const std::int64_t id = journey.integer("id");
    const std::string key =
        _journey_key(journey.text("booking_number"), journey.text("departure_date"),
                     journey.text("departure_time"), normal_origin, normal_destination);
    // The key is UNIQUE, so a plain update would fail on a duplicate; the lookup finds it
    // beforehand. The row itself is excluded because it may already carry the new key.
    auto other = connection.query_one(
        "SELECT id FROM booking_journeys WHERE journey_key = ?1 AND id <> ?2", key, id);
    if (!other) {
      connection.execute(
          "UPDATE booking_journeys SET journey_key = ?1, origin_name = ?2, destination_name = ?3 "
          "WHERE id = ?4",
          key, normal_origin, normal_destination, id);
      continue;
    }
    const std::int64_t target = other->integer("id");
    const auto sources = connection.query(
        "SELECT id, source_type, source_ref, source_label, imported_at FROM booking_sources "
        "WHERE journey_id = ?1 ORDER BY id",
        id);
    for (const auto& source : sources) {
      // The other journey may already have a source of the same type and reference, and UNIQUE
      // allows it only once. Say it has A and the current row has A and B: for A the label and
      // import time are taken over into the existing row, for B nothing is updated and the source
      // row itself changes its journey below.
      const int updated = connection.execute(
          "UPDATE booking_sources SET source_label = ?1, imported_at = ?2 "
          "WHERE journey_id = ?3 AND source_type = ?4 AND source_ref = ?5",
          source["source_label"], source["imported_at"], target, source["source_type"],
          source["source_ref"]);
      if (updated == 0) {
        connection.execute("UPDATE booking_sources SET journey_id = ?1 WHERE id = ?2", target,
                           source.integer("id"));
      }
    }
    // With two arguments max works within the row, so each flag ends up set if either journey had
    // it set: active 0 and 1 give 1.
    connection.execute(
        "UPDATE booking_journeys SET active = max(active, ?1), is_return = max(is_return, ?2) "
        "WHERE id = ?3",
        journey.integer("active"), journey.integer("is_return"), target);
    // Sources that were merged into existing ones go with the cascade.
    connection.execute("DELETE FROM booking_journeys WHERE id = ?1", id);
  }
}

// Starts the observation history from the timetable already stored, once per file. Each coverage
// row becomes a batch, and the sailings of its day and route become the observations of that
// batch. The marker is written even if there was nothing to copy, so later starts return at the
// first query.
void _seed_sailing_observations(sqlite::Connection& connection) {
  if (connection.query_value("SELECT 1 FROM schema_meta WHERE key = 'sailing_observations_seeded'"))
    return;
  // A file that has batches already records its own history; copying the stored timetable on top
  // would add observations twice. Such a file just gets the marker.
  if (!connection.query_value("SELECT 1 FROM sailing_observation_batches LIMIT 1")) {
    const auto coverage = connection.query(
        "SELECT travel_date, origin, destination, fetched_at, result_count, source "
        "FROM timetable_coverage ORDER BY fetched_at, travel_date, origin, destination");
    // The fixed 1 goes into legacy_snapshot and tells these batches from those stored with the
    // column's default of 0.
    auto add_batch = connection.prepare(
        "INSERT INTO sailing_observation_batches "
        "(observed_at, travel_date, origin, destination, result_count, source, legacy_snapshot) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)");
    auto copy_sailings = connection.prepare(
        "INSERT INTO sailing_observations (batch_id, observed_at, travel_date, origin, "
        "destination, departure_time, arrival_time, duration_min, vessel_code, vessel_name, "
        "voyage_number, status_code, status, source) "
        "SELECT ?1, ?2, travel_date, origin, destination, departure_time, arrival_time, "
        "duration_min, vessel_code, vessel_name, voyage_number, status_code, status, source "
        "FROM sailings WHERE travel_date = ?3 AND origin = ?4 AND destination = ?5 "
        "ORDER BY departure_time, id");
    // A coverage row without matching sailings still gets its batch, so a day and route that was
    // queried without result stays visible in the history.
    for (const auto& c : coverage) {
      add_batch.bind(c["fetched_at"], c["travel_date"], c["origin"], c["destination"],
                     c["result_count"], c["source"]);
      add_batch.execute();
      // The row id must be read right here, after the batch insert: the observations inserted by
      // the next statement change it. They are stamped with the fetch time of the coverage row,
      // not that of the single sailing, so batch and observations share one time.
      copy_sailings.bind(connection.last_insert_rowid(), c["fetched_at"], c["travel_date"],
                         c["origin"], c["destination"]);
      copy_sailings.execute();
    }
  }
  // A plain INSERT is enough, because the query at the top has just shown that the key is missing.
  // Should it exist after all, the primary key makes the statement fail.
  connection.execute(
      "INSERT INTO schema_meta (key, value) VALUES ('sailing_observations_seeded', '1')");
}

void initialize_database(sqlite::Connection& db) {
  if (checked_at_current_cookie(db)) return;
  if (const auto cookie = up_to_date(db)) {
    mark_checked_if_free(db, *cookie);
    return;
  }
  db.begin_immediate();
  apply_schema(db);
  for (const auto& addition : COLUMN_ADDITIONS) {
    _ensure_column(db, addition.table, addition.column, addition.definition);
  }
  // Here the repair always reads every journey, marker or not.
  _repair_booking_port_names(db);
  put_meta_if_different(db, PORT_NAMES_CHECKED, "1");
  _seed_sailing_observations(db);
  put_meta_if_different(db, "schema_version", SCHEMA_VERSION);
  mark_checked(db);
  // The upgrade stands on its own, whatever the caller's work does next.
  db.commit();
}

void forget_schema_check(sqlite::Connection& connection) {
  connection.exec_script("PRAGMA user_version = 0");
}

void initialize_database(const fs::path& path) {
  // A look at the header alone needs none of the write rules. Anything else
  // (no file yet, no database, an older or unchecked one) takes the full way,
  // which also reports failures in the words every operation uses.
  try {
    sqlite::Connection look(path, sqlite::OpenMode::ReadWrite);
    look.set_busy_timeout(DB_BUSY_TIMEOUT);
    if (checked_at_current_cookie(look)) return;
  } catch (const sqlite::SqliteError& e) {
    // A lock held past the busy wait stays the failure it is, after one wait.
    if (e.code() == sqlite::BUSY || e.code() == sqlite::LOCKED) throw;
  }
  with_connection(path, [](sqlite::Connection& db) {
    // The check reads a few pages only; mapping the file for them costs more
    // than the copies it would spare.
    db.exec_script("PRAGMA mmap_size=0");
    initialize_database(db);
  });
}

}  // namespace faehre
