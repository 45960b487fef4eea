#pragma once
// When a full scan reads a stored route day again: the closer its next
// departure, the sooner, so busy days stay current without re-reading
// everything on every scan.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/paths.h"

namespace faehre {

struct RefreshDecision {
  bool due = true;
  std::string reason;
  std::string next_due_at;  // ISO time; empty when there is no next due time
  std::int64_t refresh_interval_seconds = 0;
  std::int64_t result_count = 0;  // stored sailings
  std::optional<std::string> next_departure;
};

// The keys in this order; next_departure only when set.
void to_json(nlohmann::ordered_json& j, const RefreshDecision& decision);

// Due when nothing (or no sailing) is stored, when the fetch time cannot be
// read, or once 30 percent of the time from the fetch to the next departure
// have passed; never due when every stored departure is past.
RefreshDecision full_scan_refresh_decision(const std::string& travel_date,
                                           const std::string& origin,
                                           const std::string& destination,
                                           std::optional<TimePoint> current_time = std::nullopt,
                                           const std::filesystem::path& db_path = paths::DB_PATH());

}  // namespace faehre
