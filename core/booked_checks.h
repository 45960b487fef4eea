#pragma once
// The route days the user has booked, and reading their timetables with the
// personal account: one route day at a time, or all future ones with progress
// reports, taking fresh enough days from the stored timetable.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/booking_store.h"
#include "core/config.h"
#include "core/gateway_client.h"
#include "core/paths.h"
#include "core/timetable_store.h"

namespace faehre {

inline constexpr int BOOKED_REFRESH_MINUTES = 10;

inline constexpr const char* NOT_BOOKED_ROUTE_DAY =
    "Diese Verbindung und dieser Tag gehören zu keiner gespeicherten gebuchten Fahrt.";

// Day and direction of an active booking journey.
struct BookedRouteDay {
  std::string date;
  std::string origin;
  std::string destination;

  auto operator<=>(const BookedRouteDay&) const = default;
};

void to_json(nlohmann::ordered_json& j, const BookedRouteDay& day);

// A route day of a check with the number of its stored sailings.
struct CheckedRouteDay {
  std::string date;
  std::string origin;
  std::string destination;
  std::int64_t sailings = 0;
};

void to_json(nlohmann::ordered_json& j, const CheckedRouteDay& day);

// A route day whose check failed, with the failure's message.
struct FailedRouteDay {
  BookedRouteDay day;
  std::string reason;
};

struct BookedCheckResult {
  // Empty when the booking list was not refreshed first.
  std::optional<OnlineRefreshResult> online;
  std::int64_t booked_route_days = 0;
  std::vector<CheckedRouteDay> checked;
  std::vector<CheckedRouteDay> cached;
  std::vector<std::string> errors;
  std::vector<FailedRouteDay> failures;  // the same failures, one record each
};

void to_json(nlohmann::ordered_json& j, const BookedCheckResult& result);

// Before the first route day only processed, total and the start are set.
struct BookedCheckProgress {
  std::int64_t processed = 0;
  std::int64_t total = 0;
  std::optional<BookedRouteDay> route_day;
  double started_monotonic = 0.0;  // seconds
};

void to_json(nlohmann::ordered_json& j, const BookedCheckProgress& progress);

using BookedCheckProgressCallback = std::function<void(const BookedCheckProgress&)>;

// How old, in minutes, a booked route day's stored timetable may be before a
// view reads it online again.
int booked_refresh_minutes();

// "{source_url} (persönliches Konto, gebuchte Fahrt)".
std::string booked_timetable_source();

// Distinct route days of active journeys with mappable harbours, sorted by
// day, origin and destination. today defaults to the local day.
std::vector<BookedRouteDay> booked_route_days(
    std::optional<int> history_days = std::nullopt, bool future_only = false,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    std::optional<std::string> today = std::nullopt);

bool is_booked_route_day(const std::string& travel_date, const std::string& origin,
                         const std::string& destination,
                         const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());

// Like is_booked_route_day, and a journey's time denotes the same minute of
// the day; two times that are no clock time both count as the same.
bool is_booked_departure(const std::string& travel_date, const std::string& origin,
                         const std::string& destination, const std::string& departure_time,
                         const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH());

// One personal-account gateway session for the route days of one run, so
// that a run logs in once. The client comes into being on the first day that
// needs the gateway; its pacing runs on across the days.
class BookedGatewaySession {
 public:
  BookedGatewaySession(const AccountConfig& config, const GatewayWorkOptions& options);
  ~BookedGatewaySession();
  BookedGatewaySession(const BookedGatewaySession&) = delete;
  BookedGatewaySession& operator=(const BookedGatewaySession&) = delete;

  // The timetable of a route day the caller has verified as booked. A failed
  // login fails this and every later day with the same error, without asking
  // the gateway again. A refusal (HTTP 401 or 403) of any but the first
  // request on a login is taken for a session that ran out: a new login
  // replaces it and the day is asked once more. Other failures, and a refusal
  // of the first request, are final for their day; the session goes on.
  std::vector<GatewayTimetableRow> timetable(const std::string& travel_date,
                                             const std::string& origin,
                                             const std::string& destination);

 private:
  void _log_in();

  std::string credential_target_;
  GatewayWorkOptions options_;
  std::unique_ptr<GatewayClient> client_;
  std::exception_ptr login_failure_;
  int asked_ = 0;  // timetable requests since the current login
};

// Reads one booked route day online and stores it; RoleViolation, before any
// gateway contact, for a day and direction without active journey. Applies no
// refresh limit itself. config defaults to the loaded configuration.
std::vector<Sailing> refresh_booked_timetable(
    const std::string& travel_date, const std::string& origin, const std::string& destination,
    const std::optional<AccountConfig>& config = std::nullopt,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    const GatewayWorkOptions& options = {});
// The same on a session shared with other route days.
std::vector<Sailing> refresh_booked_timetable(
    const std::string& travel_date, const std::string& origin, const std::string& destination,
    BookedGatewaySession& session,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(),
    const GatewayWorkOptions& options = {});

// Every booked route day from today on, one after the other; a failing route
// day becomes one text of `errors` and the check goes on. A failure of the
// booking-list refresh ends the check.
BookedCheckResult check_booked_timetables(
    const AccountConfig& config,
    const std::filesystem::path& db_path = paths::RESERVATION_DB_PATH(), bool refresh_online = true,
    bool force_refresh = true, double max_age_hours = 24.0,
    const BookedCheckProgressCallback& progress = {}, const GatewayWorkOptions& options = {});

std::set<std::string> coverage_dates_for_route(
    const std::string& origin, const std::string& destination,
    const std::filesystem::path& db_path = paths::DB_PATH());

}  // namespace faehre
