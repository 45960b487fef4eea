#pragma once
// Wished journeys ("Kojenwacht"): fully booked sailings on a booked route day
// that the background check re-reads until they can take a car again. Adding,
// toggling, listing and ending watches, the due selection and the due check.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timestamps.h"
#include "core/booking_store.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "core/timetable_store.h"

namespace faehre {

// Stored rows with smaller intervals are never checked more often than this.
inline constexpr int WISH_SERVER_MIN_INTERVAL_MINUTES = 5;

inline constexpr const char* WATCH_INTERVAL_NOT_ALLOWED =
    "Das Prüfintervall ist nicht freigegeben.";
inline constexpr const char* WATCH_INSTALLATION_ID_INVALID =
    "Die Installationskennung ist keine gültige UUID.";
inline constexpr const char* WATCH_ROUTE_DAY_NOT_BOOKED =
    "Der Reservierer prüft nur vorgemerkte Abfahrten zu gebuchten Fahrten.";

// One row of `availability_watches`.
struct AvailabilityWatch {
  std::int64_t id = 0;
  std::string installation_id;
  std::string email_address;
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string departure_time;
  std::int64_t interval_minutes = 1440;
  std::int64_t active = 1;
  std::string created_at;
  std::string updated_at;
  std::string last_checked_at;
  std::string last_status_code;
  std::string last_status;
  std::string became_available_at;
  std::string notification_sent_at;
};

void to_json(nlohmann::ordered_json& j, const AvailabilityWatch& watch);

struct WatchAddResult {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t skipped = 0;
};

void to_json(nlohmann::ordered_json& j, const WatchAddResult& result);

struct WatchToggleResult {
  std::string action;  // "added", "updated", "skipped" or "removed"
  std::int64_t removed = 0;
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t skipped = 0;
};

void to_json(nlohmann::ordered_json& j, const WatchToggleResult& result);

struct DueCheckResult {
  std::int64_t due_watches = 0;
  std::int64_t checked_routes = 0;
  std::vector<AvailabilityWatch> became_available;
  std::vector<std::string> errors;
  // Beside each error what kind of failure it was: "login_refused", "paused",
  // "gateway" or "other" (a day that is no longer booked).
  std::vector<std::string> error_kinds;
};

void to_json(nlohmann::ordered_json& j, const DueCheckResult& result);

// A watched departure with its time text as stored.
struct WatchedDeparture {
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string departure_time;

  auto operator<=>(const WatchedDeparture&) const = default;
};

// Sailings are records in the stored sailing form (`travel_date` or `date`,
// `origin`, `destination`, `departure_time`, `status_code`, `status`); the
// Sailing overloads serve callers holding stored rows. Unwatchable sailings
// are counted as skipped; an identifier that is no UUID or an interval that is
// not offered fails with nothing written.
WatchAddResult add_availability_watches(
    const std::vector<nlohmann::ordered_json>& sailings, const std::string& installation_id,
    int interval_minutes = 1440, const std::string& email_address = "",
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);
WatchAddResult add_availability_watches(
    const std::vector<Sailing>& sailings, const std::string& installation_id,
    int interval_minutes = 1440, const std::string& email_address = "",
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);

// Ends the active watch of the departure, or else adds it.
WatchToggleResult toggle_availability_watch(
    const nlohmann::ordered_json& sailing, const std::string& installation_id,
    int interval_minutes = 1440, const std::string& email_address = "",
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);
WatchToggleResult toggle_availability_watch(
    const Sailing& sailing, const std::string& installation_id, int interval_minutes = 1440,
    const std::string& email_address = "",
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);

// The first active watch of the installation on the same day and direction
// whose time gives the same minute of the day; nothing for an unreadable time.
std::optional<std::int64_t> active_watch_id_for_departure(
    const std::string& installation_id, const nlohmann::ordered_json& sailing,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());
std::optional<std::int64_t> active_watch_id_for_departure(
    const std::string& installation_id, const Sailing& sailing,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());

// Ends the watches; counts the rows that exist, also already ended ones. An
// empty list does not open the file.
int deactivate_availability_watches(
    const std::vector<std::int64_t>& ids,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);

// Ends active watches recorded on a free sailing but never checked, and those
// whose departure the user has booked meanwhile.
int deactivate_invalid_availability_watches(
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);

// Ordered by day, time text, origin and destination. An empty or absent
// identifier lists every installation; active_only ends invalid watches first.
std::vector<AvailabilityWatch> get_availability_watches(
    const std::optional<std::string>& installation_id = std::nullopt, bool active_only = true,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<TimePoint> now = std::nullopt);

// The overloads on an open connection below expect it initialised and outside
// a transaction, and commit their writes before they return.
std::vector<AvailabilityWatch> get_availability_watches(
    sqlite::Connection& db, const std::optional<std::string>& installation_id = std::nullopt,
    bool active_only = true, std::optional<TimePoint> now = std::nullopt);

std::set<WatchedDeparture> watched_departure_keys(
    const std::string& installation_id,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());

// The watches whose interval has passed; watches whose departure is not later
// than now, or cannot be read, are ended instead.
std::vector<AvailabilityWatch> due_availability_watches(
    std::optional<TimePoint> now = std::nullopt,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());
std::vector<AvailabilityWatch> due_availability_watches(
    sqlite::Connection& db, std::optional<TimePoint> now = std::nullopt);

// Refreshes each due route day once with the personal account and records the
// status of every due watch from the stored timetable. A failing route day
// becomes one text of `errors`. Without `now` the run reads the options' clock.
DueCheckResult check_due_availability_watches(
    const std::optional<AccountConfig>& config = std::nullopt,
    std::optional<TimePoint> now = std::nullopt,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    const GatewayWorkOptions& options = {});
// The route days' timetables are still refreshed in units of their own.
DueCheckResult check_due_availability_watches(sqlite::Connection& db,
                                              const std::optional<AccountConfig>& config,
                                              std::optional<TimePoint> now,
                                              const GatewayWorkOptions& options);

// Records the sent notification and ends the watch; false for an unknown id.
bool mark_watch_notified(std::int64_t watch_id,
                         const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
                         std::optional<TimePoint> now = std::nullopt);
bool mark_watch_notified(sqlite::Connection& db, std::int64_t watch_id,
                         std::optional<TimePoint> now = std::nullopt);

}  // namespace faehre
