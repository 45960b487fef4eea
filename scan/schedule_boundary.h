#pragma once
// The explorer's daily timetable tasks: the check whether the day after the
// known end of the published timetable has appeared, the archive of the
// current day shortly before midnight, and the day-by-day probe for the end
// of the published timetable. The markers they keep live in schema_meta of
// the timetable database.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "scan/scan_runner.h"

namespace faehre {

inline constexpr const char* PUBLISHED_SCHEDULE_END_KEY = "published_schedule_end";
inline constexpr const char* LAST_BOUNDARY_CHECK_KEY = "last_boundary_check";
inline constexpr const char* NEW_SCHEDULE_AVAILABLE_KEY = "new_schedule_available";
inline constexpr const char* BOUNDARY_PROBE_NEXT_DATE_KEY = "boundary_probe_next_date";

// Today and the six days after it; today defaults to the local day.
std::pair<Day, Day> update_period(std::optional<Day> today = std::nullopt);

// `warning_email` of faehre_explorer_config.json; the default recipient when
// the file is missing or unreadable or names none. Never writes the file.
std::string explorer_warning_email(
    const std::filesystem::path& path = paths::EXPLORER_CONFIG_PATH());

// What the three tasks take; config defaults to the loaded account
// configuration.
struct ScanTaskOptions : ScanRunOptions {
  std::optional<AccountConfig> config{};
  // Puts the twelve directions in the order a discovery day tries them;
  // empty: a random order.
  std::function<void(std::vector<Direction>&)> shuffle{};
};

struct BoundaryCheckResult {
  ScanResult scan;
  std::string target_date;
  bool new_schedule_available = false;
};

// The keys of the scan result, then target_date and new_schedule_available.
void to_json(nlohmann::ordered_json& j, const BoundaryCheckResult& result);

// Scans the day after the known end of the published timetable as a
// "boundary" job and records whether it has sailings; one task run under
// BOUNDARY_TASK_NAME in the same database.
BoundaryCheckResult check_for_new_schedule(const ScanTaskOptions& options = {},
                                           const std::filesystem::path& db_path = paths::DB_PATH());

// Reads all twelve directions of today again as an "archive" job, without
// boundary detection; one task run under DAILY_ARCHIVE_TASK_NAME.
ScanResult archive_current_day(const ScanTaskOptions& options = {},
                               const std::filesystem::path& db_path = paths::DB_PATH());

// Keys not set are left out of the JSON form.
struct DiscoveryResult {
  bool stopped = false;
  std::int64_t checked_days = 0;
  std::optional<std::string> next_date;         // stopped: the day being probed
  std::optional<std::string> unpublished_date;  // found: the first empty day
  std::optional<std::string> effective_end;
  std::optional<Direction> route;  // found: the direction that answered empty
};

void to_json(nlohmann::ordered_json& j, const DiscoveryResult& result);

// Walks forward from the day after the known end, one direction per day,
// until the first direction that answers has no sailing. Resumable through
// boundary_probe_next_date; keeps no scan job.
DiscoveryResult discover_schedule_boundary(const ScanTaskOptions& options = {},
                                           const std::filesystem::path& db_path = paths::DB_PATH());

}  // namespace faehre
