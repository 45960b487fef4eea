#pragma once
// The one-time split of the combined database of earlier versions into the
// timetable and the reservation database, and the start-up preparation of both.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/sqlite.h"

namespace faehre {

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

// Called once at the start of every program.
SplitMigrationResult initialize_project_databases();

// Copies the rows of table (all, or those matching where with values) with the
// columns both files have, replacing rows with the same key. Returns the number
// of rows read. where is SQL of our own; values are bound.
std::int64_t _copy_rows(sqlite::Connection& source, sqlite::Connection& destination,
                        const std::string& table, const std::string& where = "",
                        const std::vector<sqlite::Value>& values = {});

}  // namespace faehre
