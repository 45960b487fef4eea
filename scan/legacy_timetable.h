#pragma once
// Import of the seven-day timetable file of earlier versions into the
// timetable database: every day and direction of the file's range is stored,
// with an empty timetable where the file lists no departure.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/paths.h"

namespace faehre {

inline constexpr const char* LEGACY_SOURCE = "legacy-json";

// Longer ranges are refused rather than written day by day for ages.
inline constexpr std::int64_t MAX_LEGACY_DAYS = 366;

struct LegacyImportResult {
  std::int64_t departures = 0;  // departures in the file, stored or not
  std::int64_t coverage = 0;    // days × 12 stored route days
};

void to_json(nlohmann::ordered_json& j, const LegacyImportResult& result);

// The file's structure (dates, fields of every departure) is checked before
// the first route day is written, so a malformed file leaves the database as
// it was; a row the store refuses fails its route day, and the days stored
// before it stay. `now` is the fetch time of the stored days.
LegacyImportResult import_legacy_timetable(
    const std::filesystem::path& file = paths::LEGACY_TIMETABLE(),
    const std::filesystem::path& db_path = paths::DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);

}  // namespace faehre
