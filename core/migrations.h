#pragma once
// The one-time split of the combined database of earlier versions into the
// timetable and the reservation database, and the start-up preparation of both.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/paths.h"
#include "core/sqlite.h"

namespace faehre {

// The marker that tells the two files (and their backups) apart.
inline constexpr const char* DATABASE_ROLE_KEY = "database_role";
inline constexpr const char* EXPLORER_ROLE = "explorer";
inline constexpr const char* RESERVATION_ROLE = "reservation";
inline constexpr const char* NOT_A_RESERVATION_BACKUP =
    "Die ausgewählte Datei ist keine Reservierer-Datenbanksicherung.";

// Keys that are not set are left out of the JSON form.
struct SplitMigrationResult {
  std::optional<bool> legacy;
  std::optional<bool> already_split;
  std::optional<std::int64_t> timetable_rows;
  std::optional<std::int64_t> online_journeys;
};
void to_json(nlohmann::ordered_json& j, const SplitMigrationResult& result);

SplitMigrationResult migrate_split_databases(
    const std::filesystem::path& legacy_path = paths::LEGACY_DB_PATH());

// Called once at the start of every program. Files it creates carry their
// role markers from the start; files of earlier versions get them here.
SplitMigrationResult initialize_project_databases();

// The role marker of a database file, read without changing the file; empty
// for a file without one, also for a file that is no SQLite database.
std::string database_role(const std::filesystem::path& path);

// The check of a restore source: InvalidInput NOT_A_RESERVATION_BACKUP unless
// the file is marked as a reservation database.
void require_reservation_backup(const std::filesystem::path& path);

// Copies the rows of table (all, or those matching where with values) with the
// columns both files have, replacing rows with the same key. Returns the number
// of rows read. where is SQL of our own; values are bound.
std::int64_t _copy_rows(sqlite::Connection& source, sqlite::Connection& destination,
                        const std::string& table, const std::string& where = "",
                        const std::vector<sqlite::Value>& values = {});

}  // namespace faehre
