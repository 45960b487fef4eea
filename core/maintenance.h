#pragma once
// Backups, restore, integrity check, status summaries and the purge of old
// timetable days.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/paths.h"

namespace faehre {

struct ForeignKeyError {
  std::string table;
  std::optional<std::int64_t> rowid;
  std::string parent;
  std::int64_t fkid = 0;
};

struct IntegrityResult {
  bool ok = false;
  std::vector<std::string> integrity;
  std::vector<ForeignKeyError> foreign_key_errors;
  std::string journal_mode;
};

struct DatabaseStatus {
  std::string database;
  std::string journal_mode;
  std::int64_t sailings = 0;
  std::int64_t coverage = 0;
  std::int64_t active_booked_journeys = 0;
  std::int64_t active_availability_watches = 0;
  std::string last_import;
};

struct TimetableDatabaseStatus {
  std::int64_t sailings = 0;
  std::int64_t coverage = 0;
  std::optional<std::string> first_day;
  std::optional<std::string> last_day;
  std::optional<std::string> latest_fetch;
};

// Rows deleted per table, in deletion order.
using PurgeResult = std::vector<std::pair<std::string, std::int64_t>>;

void to_json(nlohmann::ordered_json& j, const ForeignKeyError& e);
void to_json(nlohmann::ordered_json& j, const IntegrityResult& r);
void to_json(nlohmann::ordered_json& j, const DatabaseStatus& s);
void to_json(nlohmann::ordered_json& j, const TimetableDatabaseStatus& s);
nlohmann::ordered_json purge_result_json(const PurgeResult& result);

// "{label}-{YYYYMMDD-HHMMSS}.sqlite3" with the label made safe for a file name.
std::string backup_file_name(const std::string& label, std::chrono::system_clock::time_point now);

std::filesystem::path backup_database(
    const std::filesystem::path& db_path, const std::string& label,
    const std::filesystem::path& backup_dir = paths::DB_BACKUP_DIR());

// Returns the safety backup of the state before the restore.
std::filesystem::path restore_database(const std::filesystem::path& source_path,
                                       const std::filesystem::path& target_path);

IntegrityResult database_integrity(const std::filesystem::path& db_path);
DatabaseStatus database_status(const std::filesystem::path& db_path = paths::DB_PATH());
TimetableDatabaseStatus timetable_database_status(
    const std::filesystem::path& db_path = paths::EXPLORER_DB_PATH());

// Deletes every timetable row of a day before cutoff (YYYY-MM-DD), all or nothing.
PurgeResult purge_timetable_before(
    const std::string& cutoff, const std::filesystem::path& db_path = paths::EXPLORER_DB_PATH());

}  // namespace faehre
