/*
 * Copies, restores, checks, summarises and prunes the SQLite databases. The functions working on a
 * live database call initialize_database first, so the tables they name can be expected, and then
 * query through with_connection. Backup and restore share copy_database, and a restore first makes
 * a backup of the state it is about to replace. The JSON conversions fix the key names and order
 * of the reports.
 */
#include "core/maintenance.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/database.h"
#include "core/harbors.h"
#include "core/text.h"
#include "platform/folders.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

std::string safe_label(const std::string& label) {
  std::string out;
  bool in_run = false;
  for (char c : label) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "database";
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::string journal_mode(sqlite::Connection& db) {
  return sqlite::value_text(db.query_value("PRAGMA journal_mode").value_or(""));
}

std::int64_t count(sqlite::Connection& db, const char* sql) {
  return sqlite::value_integer(db.query_value(sql).value_or(std::int64_t{0}));
}

// A restore source must be a readable database of ours before anything is
// touched; opened read-only so a bad file stays as it is.
void check_restore_source(const fs::path& source) {
  try {
    sqlite::Connection db(source, sqlite::OpenMode::ReadOnly);
    db.set_busy_timeout(DB_BUSY_TIMEOUT);
    // SQLite reads a file lazily, so one that is no database may fail only at this first query.
    // The handler below turns that into InvalidInput.
    if (!db.has_table("schema_meta")) {
      throw InvalidInput("Die Datei ist keine Datenbanksicherung dieses Programms: " +
                         source.string());
    }
    // A sound file gives the single row "ok", so the first row is enough to decide. quick_check
    // leaves out the comparison of indexes with their tables, which makes it faster than
    // integrity_check.
    const std::string check = sqlite::value_text(db.query_value("PRAGMA quick_check").value_or(""));
    if (check != "ok") {
      throw InvalidInput("Die Datenbanksicherung ist beschädigt: " + source.string());
    }
  } catch (const sqlite::SqliteError& e) {
    if (e.code() == sqlite::NOTADB) {
      throw InvalidInput("Die Datei ist keine SQLite-Datenbank: " + source.string());
    }
    // Other errors, such as a locked file, say nothing about whether the file is a backup, so they
    // keep their own type.
    throw;
  }
}

// Replaces the whole content of the target. Both connections are finished explicitly only after a
// complete copy; when a step throws, their destructors take over.
void copy_database(const fs::path& source_path, const fs::path& target_path) {
  ClosingConnection source = connect_db(source_path);
  ClosingConnection target = connect_db(target_path);
  sqlite::backup(source.db(), target.db());
  // The copied header tells of the source's last check, not of the copy.
  forget_schema_check(target.db());
  target.finish();
  source.finish();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ForeignKeyError& e) {
  // One positional row per violation, such as ["sailing_observations", 12, "sailings", 0], with
  // null in second place when there is no rowid.
  j = nlohmann::ordered_json::array(
      {e.table, e.rowid ? nlohmann::ordered_json(*e.rowid) : nlohmann::ordered_json(nullptr),
       e.parent, e.fkid});
}

void to_json(nlohmann::ordered_json& j, const IntegrityResult& r) {
  j = nlohmann::ordered_json{{"ok", r.ok},
                             {"integrity", r.integrity},
                             {"foreign_key_errors", r.foreign_key_errors},
                             {"journal_mode", r.journal_mode}};
}

void to_json(nlohmann::ordered_json& j, const DatabaseStatus& s) {
  j = nlohmann::ordered_json{{"database", s.database},
                             {"journal_mode", s.journal_mode},
                             {"sailings", s.sailings},
                             {"coverage", s.coverage},
                             {"active_booked_journeys", s.active_booked_journeys},
                             {"active_availability_watches", s.active_availability_watches},
                             {"last_import", s.last_import}};
}

// Missing days are written as null here, whereas last_import in DatabaseStatus is a plain text and
// cannot be null.
void to_json(nlohmann::ordered_json& j, const TimetableDatabaseStatus& s) {
  auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  j = nlohmann::ordered_json{{"sailings", s.sailings},
                             {"coverage", s.coverage},
                             {"first_day", optional(s.first_day)},
                             {"last_day", optional(s.last_day)},
                             {"latest_fetch", optional(s.latest_fetch)}};
}

// Makes one object with the tables as keys; ordered_json keeps them in deletion order.
nlohmann::ordered_json purge_result_json(const PurgeResult& result) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [table, rows] : result) j[table] = rows;
  return j;
}

std::string backup_file_name(const std::string& label, std::chrono::system_clock::time_point now) {
  return safe_label(label) + "-" + format_local(now, "%Y%m%d-%H%M%S") + ".sqlite3";
}

// The folder must exist before copy_database opens the target inside it. The path is returned only
// once the copy is finished, so a caller who gets one has a complete backup.
fs::path backup_database(const fs::path& db_path, const std::string& label,
                         const fs::path& backup_dir) {
  initialize_database(db_path);
  platform::create_private_folders(backup_dir);  // backups hold the bookings too
  const fs::path target = backup_dir / backup_file_name(label, system_clock().now());
  copy_database(db_path, target);
  return target;
}

// The order protects the present data: the source is checked, then the target is backed up, and
// only then is it overwritten. If the check or the backup throws, the restore copy never starts.
// If the copy itself throws, the backup made before it remains in the backup folder.
fs::path restore_database(const fs::path& source_path, const fs::path& target_path) {
  std::error_code ec;
  // With an error code the test returns false instead of throwing, so a missing path, a folder and
  // an unreachable file all end in the same message.
  if (!fs::is_regular_file(source_path, ec)) {
    throw PlatformError(win_error::FILE_NOT_FOUND,
                        "Die Datei wurde nicht gefunden: " + source_path.string());
  }
  check_restore_source(source_path);
  const fs::path safety =
      backup_database(target_path, target_path.stem().string() + "-vor-wiederherstellung");
  copy_database(source_path, target_path);
  // Must follow the copy, because the restored file brings along the schema of its source.
  initialize_database(target_path);
  return safety;
}

IntegrityResult database_integrity(const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    IntegrityResult result;
    // Gives one row "ok" for a sound file, otherwise one row per problem found.
    for (const auto& row : db.query("PRAGMA integrity_check")) {
      result.integrity.push_back(sqlite::value_text(row.at(0)));
    }
    // integrity_check does not look at foreign keys, so they need a pass of their own.
    auto check = db.prepare("PRAGMA foreign_key_check");
    while (check.step()) {
      ForeignKeyError e;
      e.table = sqlite::value_text(check.column(0));
      const sqlite::Value rowid = check.column(1);
      // SQLite reports NULL here for a table without rowids; the field then stays empty.
      if (!std::holds_alternative<std::nullptr_t>(rowid)) e.rowid = sqlite::value_integer(rowid);
      e.parent = sqlite::value_text(check.column(2));
      e.fkid = sqlite::value_integer(check.column(3));
      result.foreign_key_errors.push_back(std::move(e));
    }
    result.journal_mode = journal_mode(db);
    // All three conditions must hold. A file in "wal" mode gives ok = false even when its content
    // is sound and no foreign key is broken.
    result.ok = result.integrity.size() == 1 && result.integrity.front() == "ok" &&
                result.foreign_key_errors.empty() &&
                casefold_ascii(result.journal_mode) == "delete";
    return result;
  });
}

DatabaseStatus database_status(const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    DatabaseStatus s;
    s.database = db_path.string();
    s.journal_mode = journal_mode(db);
    s.sailings = count(db, "SELECT count(*) FROM sailings");
    s.coverage = count(db, "SELECT count(*) FROM timetable_coverage");
    s.active_booked_journeys = count(db, "SELECT count(*) FROM booking_journeys WHERE active = 1");
    s.active_availability_watches =
        count(db, "SELECT count(*) FROM availability_watches WHERE active = 1");
    s.last_import =
        sqlite::value_text(db.query_value("SELECT max(finished_at) FROM import_runs").value_or(""));
    return s;
  });
}

TimetableDatabaseStatus timetable_database_status(const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    // An aggregate without GROUP BY yields exactly one row, also for an empty table, so row is
    // used without a test. With no coverage the counts are 0 and the three texts stay empty. The
    // sailings are counted in a subquery, independent of the coverage rows.
    const auto row = db.query_one(
        "SELECT (SELECT count(*) FROM sailings) AS sailings, count(*) AS coverage, "
        "min(travel_date) AS first_day, max(travel_date) AS last_day, "
        "max(fetched_at) AS latest_fetch FROM timetable_coverage");
    TimetableDatabaseStatus s;
    s.sailings = row->integer("sailings");
    s.coverage = row->integer("coverage");
    s.first_day = row->optional_text("first_day");
    s.last_day = row->optional_text("last_day");
    s.latest_fetch = row->optional_text("latest_fetch");
    return s;
  });
}

PurgeResult purge_timetable_before(const std::string& cutoff, const fs::path& db_path) {
  // The deletes compare days as text, which matches calendar order only for the ISO form. Anything
  // else must be refused before a row is touched.
  if (!parse_iso_day(cutoff)) throw InvalidInput("Ungültiges Datum: " + cutoff);
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    // Takes the write lock up front and puts all five deletes into one transaction.
    db.begin_immediate();
    PurgeResult result;
    // Children first, so the observations' foreign key holds throughout.
    for (const char* table : {"sailing_observations", "sailing_observation_batches",
                              "sailing_changes", "sailings", "timetable_coverage"}) {
      // A table name cannot be bound as a parameter, so it is quoted into the text, while the
      // cutoff is bound. The cutoff day itself is kept.
      const int deleted = db.execute(
          "DELETE FROM " + sqlite::quote_identifier(table) + " WHERE travel_date < ?1", cutoff);
      result.emplace_back(table, deleted);
    }
    return result;
  });
}

}  // namespace faehre
