#pragma once
// Read-side lists over the timetable database for the explorer: filtered
// sailings and one summary line per stored day and direction. Both mark
// departed sailings first and otherwise only read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/paths.h"
#include "core/timetable_store.h"

namespace faehre {

// Empty texts filter nothing. Every member has an initializer, so callers
// can name just the filters they use.
struct SailingQuery {
  std::string date_from{};  // travel date on or after, ISO
  std::string date_to{};    // travel date on or before, ISO
  std::string origin{};
  std::string destination{};
  std::string status_code{};
  // Found in vessel name, voyage number, status text or source, ASCII letters
  // in any case; taken literally, so % and _ are no wildcards.
  std::string text{};
  bool changes_only = false;   // only sailings with a recorded change
  std::optional<int> limit{};  // at least 1 row when given
};

// Ordered by travel date, origin, destination and departure time (as text).
std::vector<Sailing> query_sailings(const SailingQuery& query = {},
                                    const std::filesystem::path& db_path = paths::DB_PATH(),
                                    std::optional<TimePoint> current_time = std::nullopt);

// Empty texts filter nothing.
struct RouteDayFilter {
  std::string date_from{};
  std::string date_to{};
  std::string origin{};
  std::string destination{};
};

struct RouteDaySummary {
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string fetched_at;
  std::string source;
  std::int64_t total = 0;
  std::string first_departure;  // H:MM; empty when no sailing has a time
  std::string last_departure;
  std::int64_t bookable = 0;     // "OK"
  std::int64_t unavailable = 0;  // "DEP30" or "OVB"
  std::int64_t departed = 0;     // "DEP"
  std::int64_t changed = 0;
  // Provider texts beyond the usual four, comma-joined; nothing when none.
  std::optional<std::string> messages;
};

void to_json(nlohmann::ordered_json& j, const RouteDaySummary& summary);

// One line per coverage row, also for a day stored without sailings; ordered
// by travel date, origin and destination.
std::vector<RouteDaySummary> daily_route_summaries(
    const RouteDayFilter& filter = {}, const std::filesystem::path& db_path = paths::DB_PATH(),
    std::optional<TimePoint> current_time = std::nullopt);

}  // namespace faehre
