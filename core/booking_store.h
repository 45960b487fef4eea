#pragma once
// The user's own bookings in the reservation database: storing journeys once
// per identity, the online import with its five-minute cache, and the lists
// the views show.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/config.h"
#include "core/gateway_client.h"
#include "core/paths.h"

namespace faehre {

inline constexpr int ONLINE_BOOKING_CACHE_SECONDS = 300;

inline constexpr const char* ONLINE_SOURCE_TYPE = "online-readonly";
inline constexpr const char* ONLINE_SOURCE_REF = "meineFähre / Meine Buchungen";
inline constexpr const char* ONLINE_SOURCE_LABEL = "Online angezeigt";
inline constexpr const char* ONLINE_RUN_REF = "meineFähre";

// One row of `booking_journeys` with the joined sources of the journey.
struct BookingJourney {
  std::int64_t id = 0;
  std::string journey_key;
  std::string booking_number;
  std::string departure_date;
  std::string departure_time;
  std::string origin_name;
  std::string destination_name;
  std::string status;
  std::int64_t is_return = 0;
  std::int64_t active = 0;
  std::string imported_at;
  std::string source_types;   // distinct values joined with ","
  std::string source_labels;  // likewise
};

void to_json(nlohmann::ordered_json& j, const BookingJourney& journey);

struct OnlineRefreshResult {
  std::int64_t online_bookings = 0;
  std::int64_t online_journeys = 0;
  std::int64_t future_bookings = 0;
  std::int64_t future_journeys = 0;
  std::int64_t journeys_saved = 0;
  std::int64_t journeys_deactivated = 0;
  std::int64_t duration_ms = 0;
  std::int64_t cache_age_seconds = 0;
  std::int64_t cache_remaining_seconds = ONLINE_BOOKING_CACHE_SECONDS;
  std::int64_t served_from_cache = 0;
};

void to_json(nlohmann::ordered_json& j, const OnlineRefreshResult& result);

// What gateway work takes from outside; every empty member takes its
// production default (a client with default options, the system clock).
struct GatewayWorkOptions {
  std::function<std::unique_ptr<GatewayClient>(AccountRole role, const std::string& target)>
      make_client;
  const Clock* clock = nullptr;

  std::unique_ptr<GatewayClient> client(AccountRole role, const std::string& target) const;
  TimePoint current_time() const;
  std::chrono::steady_clock::time_point monotonic_time() const;
};

// Stores a journey and its source, keyed by the journey's identity. An
// existing journey only takes the new status, can be activated but never
// deactivated, and keeps its day, time, names and return flag. False, with
// nothing stored, when the day cannot be read.
bool save_booking_journey(const std::string& booking_number, const std::string& departure_date,
                          const std::string& departure_time, const std::string& origin_name,
                          const std::string& destination_name, const std::string& status,
                          bool is_return, bool active, const std::string& source_type,
                          const std::string& source_ref, const std::string& source_label,
                          const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
                          std::optional<TimePoint> now = std::nullopt);

// Reads the booking list with the personal account and stores it, unless the
// last online import finished less than five minutes ago; then the counts come
// from the database and the gateway is not contacted. A gateway failure
// stores nothing. config defaults to the loaded account configuration.
OnlineRefreshResult refresh_online_bookings(
    const std::optional<AccountConfig>& config = std::nullopt,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    const GatewayWorkOptions& options = {});

// Journeys ordered by day, time and origin name. history_days bounds the day
// to today minus that many days (a negative value counts as 0).
std::vector<BookingJourney> get_bookings(
    const std::optional<std::string>& departure_date = std::nullopt, bool active_only = true,
    std::optional<int> history_days = std::nullopt,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<std::string> today = std::nullopt);

// Active journeys per departure day, with the same history bound.
std::map<std::string, std::int64_t> booking_counts_by_date(
    std::optional<int> history_days = std::nullopt,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<std::string> today = std::nullopt);

// The counts of a cache answer when the last online import is recent enough.
std::optional<OnlineRefreshResult> _cached_online_booking_counts(
    const std::filesystem::path& db_path, TimePoint now);

void _save_import_run(const std::string& source_type, const std::string& source_ref,
                      const std::string& started_at, const std::string& finished_at,
                      std::int64_t records_seen, std::int64_t journeys_saved,
                      const std::string& note, const std::filesystem::path& db_path);

}  // namespace faehre
