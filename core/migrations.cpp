/*
 * Splits one legacy database into a timetable file for the explorer and a reservation file, and
 * marks each with its role in schema_meta. initialize_project_databases starts the split when
 * neither file exists and otherwise only renews the role marks. The rows pass through _copy_rows,
 * in one transaction per target file, while the legacy file is open for reading only. The role
 * marks are read back by database_role, on which require_reservation_backup relies to refuse a
 * wrong backup.
 */
#include "core/migrations.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "base/errors.h"
#include "core/database.h"
#include "core/harbors.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

// The source type that selects which journeys, sources and import runs move to the reservation
// file.
const char* const ONLINE_SOURCE = "online-readonly";

// Works on the caller's connection, so inside a transaction the entry stands or falls with the
// copied rows. An existing key gets the new value.
void put_meta(sqlite::Connection& db, const std::string& key, const std::string& value) {
  db.execute(
      "INSERT INTO schema_meta (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

std::int64_t count_rows(const fs::path& path, const char* sql) {
  return with_connection(path, [&](sqlite::Connection& db) {
    return sqlite::value_integer(db.query_value(sql).value_or(std::int64_t{0}));
  });
}

// The legacy file is only ever read.
sqlite::Connection open_legacy(const fs::path& path) {
  sqlite::Connection legacy(path, sqlite::OpenMode::ReadOnly);
  legacy.set_busy_timeout(DB_BUSY_TIMEOUT);
  return legacy;
}

}  // namespace

// Writes only the fields that are set, so a missing key means "not determined" and differs from 0.
void to_json(nlohmann::ordered_json& j, const SplitMigrationResult& result) {
  j = nlohmann::ordered_json::object();
  if (result.legacy) j["legacy"] = *result.legacy;
  if (result.already_split) j["already_split"] = *result.already_split;
  if (result.timetable_rows) j["timetable_rows"] = *result.timetable_rows;
  if (result.online_journeys) j["online_journeys"] = *result.online_journeys;
}

// Copies by the column names both tables share, so the two schemas may differ. With source columns
// id, a, b and target columns id, a, c, only id and a are copied, and c gets its default. The
// condition becomes part of the SQL text and runs against the source, so it must be fixed text
// with its variable parts in values. Returns the number of rows written.
std::int64_t _copy_rows(sqlite::Connection& source, sqlite::Connection& destination,
                        const std::string& table, const std::string& where,
                        const std::vector<sqlite::Value>& values) {
  const auto target_columns = destination.table_columns(table);
  std::vector<std::string> columns;
  for (const auto& c : source.table_columns(table)) {
    if (std::find(target_columns.begin(), target_columns.end(), c) != target_columns.end()) {
      columns.push_back(c);
    }
  }
  // Without a shared column no valid statement could be built.
  if (columns.empty()) return 0;

  std::string list;
  std::string placeholders;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      list += ", ";
      placeholders += ", ";
    }
    list += sqlite::quote_identifier(columns[i]);
    placeholders += "?" + std::to_string(i + 1);
  }
  const std::string quoted = sqlite::quote_identifier(table);
  std::string select = "SELECT " + list + " FROM " + quoted;
  if (!where.empty()) select += " WHERE " + where;
  auto read = source.prepare(select);
  read.bind_values(values);
  // A row whose key already exists in the target is replaced instead of stopping the copy.
  auto write = destination.prepare("INSERT OR REPLACE INTO " + quoted + " (" + list + ") VALUES (" +
                                   placeholders + ")");
  std::int64_t rows = 0;
  std::vector<sqlite::Value> row(columns.size());
  while (read.step()) {
    for (std::size_t i = 0; i < columns.size(); ++i) row[i] = read.column(static_cast<int>(i));
    write.bind_values(row);
    write.execute();
    ++rows;
  }
  // Copied journeys may carry names of earlier versions: the next
  // initialisation must read and repair them again.
  if (rows > 0 && table == "booking_journeys" && destination.has_table("schema_meta")) {
    destination.execute("DELETE FROM schema_meta WHERE key = 'booking_port_names_checked'");
    forget_schema_check(destination);
  }
  return rows;
}

// Has three outcomes. Without a legacy file both databases are set up empty; if either new file
// exists, only their present contents are counted; otherwise the rows are copied. The result lists
// legacy, already_split, timetable_rows and online_journeys in this order.
SplitMigrationResult migrate_split_databases(const fs::path& legacy_path) {
  const fs::path timetable_path = paths::EXPLORER_DB_PATH();
  const fs::path reservation_path = paths::RESERVATION_DB_PATH();

  if (!fs::exists(legacy_path)) {
    initialize_database(timetable_path);
    initialize_database(reservation_path);
    // Marked at once: a backup taken before the next start must already be
    // recognisable as what it is.
    set_schema_value(DATABASE_ROLE_KEY, EXPLORER_ROLE, timetable_path);
    set_schema_value(DATABASE_ROLE_KEY, RESERVATION_ROLE, reservation_path);
    return {false, std::nullopt, 0, 0};
  }
  // The new files are the only guard: once either exists the split never runs
  // again, also after a run that stopped midway.
  if (fs::exists(timetable_path) || fs::exists(reservation_path)) {
    initialize_database(timetable_path);
    initialize_database(reservation_path);
    // Here timetable_rows is the number of sailings now present, whereas after a copy it is the
    // sum of the rows from five tables.
    return {true, true, count_rows(timetable_path, "SELECT count(*) FROM sailings"),
            count_rows(reservation_path, "SELECT count(*) FROM booking_journeys")};
  }

  // Both schemas must stand before copying, since _copy_rows asks the target for its columns.
  initialize_database(timetable_path);
  initialize_database(reservation_path);
  sqlite::Connection legacy = open_legacy(legacy_path);

  // Parents before children, so the foreign keys hold while copying.
  const std::int64_t timetable_rows = with_connection(timetable_path, [&](sqlite::Connection& db) {
    db.begin_immediate();
    std::int64_t rows = 0;
    for (const char* table : {"timetable_coverage", "sailings", "sailing_changes",
                              "sailing_observation_batches", "sailing_observations"}) {
      rows += _copy_rows(legacy, db, table);
    }
    // Part of the same transaction, so the time is recorded only together with the rows.
    put_meta(db, "split_migrated_at", now_iso());
    return rows;
  });

  const std::int64_t online_journeys =
      with_connection(reservation_path, [&](sqlite::Connection& db) {
        db.begin_immediate();
        // Serves only the returned count; the copy below selects by its own condition. Journey 7
        // with two online sources and journey 9 with one give the ids 7 and 9, so 2.
        std::vector<std::int64_t> ids;
        if (legacy.has_table("booking_sources") && legacy.has_table("booking_journeys")) {
          auto stmt = legacy.prepare(
              "SELECT DISTINCT s.journey_id FROM booking_sources s "
              "JOIN booking_journeys j ON j.id = s.journey_id "
              "WHERE s.source_type = ?1 ORDER BY s.journey_id");
          stmt.bind(ONLINE_SOURCE);
          while (stmt.step()) ids.push_back(sqlite::value_integer(stmt.column(0)));
        }
        const std::string online_ids =
            "id IN (SELECT journey_id FROM booking_sources WHERE source_type = ?1)";
        // Journeys go before their sources because the sources refer to them.
        _copy_rows(legacy, db, "booking_journeys", online_ids, {ONLINE_SOURCE});
        // The second condition leaves out sources whose journey no longer exists in the legacy
        // file; they would break the foreign key.
        _copy_rows(legacy, db, "booking_sources",
                   "source_type = ?1 AND journey_id IN (SELECT id FROM booking_journeys)",
                   {ONLINE_SOURCE});
        _copy_rows(legacy, db, "import_runs", "source_type = ?1", {ONLINE_SOURCE});
        _copy_rows(legacy, db, "availability_watches");
        _copy_rows(legacy, db, "task_runs");

        // The timetables of the booked route days, without their observations.
        std::set<std::tuple<std::string, std::string, std::string>> route_days;
        // Reads the new database, not the legacy one, and sees the journeys just copied in the
        // open transaction. Journeys from other sources therefore bring no timetable along.
        for (const auto& journey :
             db.query("SELECT departure_date, origin_name, destination_name FROM "
                      "booking_journeys")) {
          const std::string origin = harbor_code_from_name(journey.text("origin_name"));
          const std::string destination = harbor_code_from_name(journey.text("destination_name"));
          // A name without a known harbour code costs only the timetable; the journey itself is
          // already copied.
          if (origin.empty() || destination.empty()) continue;
          route_days.emplace(journey.text("departure_date"), origin, destination);
        }
        const std::string same_day = "travel_date = ?1 AND origin = ?2 AND destination = ?3";
        for (const auto& [day, origin, destination] : route_days) {
          for (const char* table : {"timetable_coverage", "sailings", "sailing_changes"}) {
            _copy_rows(legacy, db, table, same_day, {day, origin, destination});
          }
        }
        put_meta(db, "split_migrated_at", now_iso());
        put_meta(db, DATABASE_ROLE_KEY, RESERVATION_ROLE);
        return static_cast<std::int64_t>(ids.size());
      });
  legacy.close();

  // Marked only after both copies have succeeded. The reservation file got its role inside its own
  // transaction.
  set_schema_value(DATABASE_ROLE_KEY, EXPLORER_ROLE, timetable_path);
  return {true, false, timetable_rows, online_journeys};
}

SplitMigrationResult initialize_project_databases() {
  const fs::path timetable_path = paths::EXPLORER_DB_PATH();
  const fs::path reservation_path = paths::RESERVATION_DB_PATH();
  if (!fs::exists(timetable_path) && !fs::exists(reservation_path)) {
    return migrate_split_databases();
  }
  // Renewed at each start with an existing file, so a timetable file left unmarked by a run that
  // stopped midway gets its role here.
  set_schema_value(DATABASE_ROLE_KEY, EXPLORER_ROLE, timetable_path);
  set_schema_value(DATABASE_ROLE_KEY, RESERVATION_ROLE, reservation_path);
  SplitMigrationResult result;
  result.already_split = true;
  return result;
}

// An empty result means unmarked: no schema_meta table, no role entry, or no SQLite database at
// all. Other errors, such as a locked file, are thrown, so they cannot be mistaken for a missing
// mark.
std::string database_role(const fs::path& path) {
  try {
    // Read-only: a backup is looked at, never upgraded or marked by the look.
    sqlite::Connection db(path, sqlite::OpenMode::ReadOnly);
    db.set_busy_timeout(DB_BUSY_TIMEOUT);
    if (!db.has_table("schema_meta")) return "";
    return sqlite::value_text(
        db.query_value("SELECT value FROM schema_meta WHERE key = ?1", DATABASE_ROLE_KEY)
            .value_or(""));
  } catch (const sqlite::SqliteError& e) {
    if (e.code() == sqlite::NOTADB) return "";
    throw;
  }
}

void require_reservation_backup(const fs::path& path) {
  // An unmarked file is refused just like one with the explorer's role.
  if (database_role(path) != RESERVATION_ROLE) throw InvalidInput(NOT_A_RESERVATION_BACKUP);
}

}  // namespace faehre
