#include "core/booked_checks.h"

#include <algorithm>
#include <exception>

#include "base/errors.h"
#include "core/database.h"
#include "core/gateway_endpoints.h"
#include "core/harbors.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The route day of a journey whose names map to one of the twelve directions.
std::optional<BookedRouteDay> route_day_of(const BookingJourney& journey) {
  // A date that does not parse drops the journey here; the day is later compared with today as
  // text, which sorts correctly only for ISO days.
  if (!parse_iso_day(journey.departure_date)) return std::nullopt;
  const std::string origin = harbor_code_from_name(journey.origin_name);
  const std::string destination = harbor_code_from_name(journey.destination_name);
  if (origin.empty() || destination.empty() || !is_served_direction(origin, destination)) {
    return std::nullopt;
  }
  return BookedRouteDay{journey.departure_date, origin, destination};
}

// Active journeys of that day and direction, regardless of the history bound.
std::vector<BookingJourney> journeys_on(const std::string& travel_date, const std::string& origin,
                                        const std::string& destination, const fs::path& db_path) {
  std::vector<BookingJourney> matching;
  // The query narrows by day only. Journeys are stored with harbour names while callers pass
  // codes, so the direction has to be compared here, after mapping.
  for (auto& journey : get_bookings(travel_date, true, std::nullopt, db_path)) {
    if (harbor_code_from_name(journey.origin_name) == origin &&
        harbor_code_from_name(journey.destination_name) == destination) {
      matching.push_back(std::move(journey));
    }
  }
  return matching;
}

// The booked check of the caller comes first.
std::vector<Sailing> read_and_store(const std::string& travel_date, const std::string& origin,
                                    const std::string& destination, BookedGatewaySession& session,
                                    const fs::path& db_path, const GatewayWorkOptions& options) {
  const auto rows = session.timetable(travel_date, origin, destination);
  save_timetable(travel_date, origin, destination, rows, booked_timetable_source(), db_path,
                 options.current_time());
  return get_sailings(travel_date, origin, destination, db_path, options.current_time());
}

// Seconds since the steady clock's own epoch: two values can be subtracted, but none is a time of
// day.
double seconds_of(std::chrono::steady_clock::time_point moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

}  // namespace

void to_json(ordered_json& j, const BookedRouteDay& d) {
  j = ordered_json{{"date", d.date}, {"origin", d.origin}, {"destination", d.destination}};
}

void to_json(ordered_json& j, const CheckedRouteDay& d) {
  j = ordered_json{{"date", d.date},
                   {"origin", d.origin},
                   {"destination", d.destination},
                   {"sailings", d.sailings}};
}

void to_json(ordered_json& j, const BookedCheckResult& r) {
  j = ordered_json::object();
  if (r.online) {
    j["online"] = *r.online;
  } else {
    j["online"] = ordered_json{{"online_journeys", 0}, {"journeys_saved", 0}};
  }
  j["booked_route_days"] = r.booked_route_days;
  j["checked"] = r.checked;
  j["cached"] = r.cached;
  // failures does not reach the JSON; errors carries the same cases as text.
  j["errors"] = r.errors;
}

void to_json(ordered_json& j, const BookedCheckProgress& p) {
  j = ordered_json{{"processed", p.processed}, {"total", p.total}};
  if (p.route_day) {
    j["date"] = p.route_day->date;
    j["origin"] = p.route_day->origin;
    j["destination"] = p.route_day->destination;
  }
  j["started_monotonic"] = p.started_monotonic;
}

int booked_refresh_minutes() { return BOOKED_REFRESH_MINUTES; }

std::string booked_timetable_source() {
  return SOURCE_URL() + " (persönliches Konto, gebuchte Fahrt)";
}

std::vector<BookedRouteDay> booked_route_days(std::optional<int> history_days, bool future_only,
                                              const fs::path& db_path,
                                              std::optional<std::string> today) {
  const std::string current_day = today.value_or(local_iso_day(system_clock().now()));
  std::set<BookedRouteDay> days;
  for (const auto& journey : get_bookings(std::nullopt, true, history_days, db_path, current_day)) {
    auto day = route_day_of(journey);
    if (!day || (future_only && day->date < current_day)) continue;
    days.insert(std::move(*day));
  }
  return {days.begin(), days.end()};
}

bool is_booked_route_day(const std::string& travel_date, const std::string& origin,
                         const std::string& destination, const fs::path& db_path) {
  return !journeys_on(travel_date, origin, destination, db_path).empty();
}

bool is_booked_departure(const std::string& travel_date, const std::string& origin,
                         const std::string& destination, const std::string& departure_time,
                         const fs::path& db_path) {
  // Two unreadable times are both nothing and so compare equal.
  const auto minute = clock_minutes(departure_time);
  const auto journeys = journeys_on(travel_date, origin, destination, db_path);
  return std::any_of(journeys.begin(), journeys.end(), [&](const BookingJourney& journey) {
    return clock_minutes(journey.departure_time) == minute;
  });
}

BookedGatewaySession::BookedGatewaySession(const AccountConfig& config,
                                           const GatewayWorkOptions& options)
    : credential_target_(config.booking_credential_target), options_(options) {}

BookedGatewaySession::~BookedGatewaySession() = default;

void BookedGatewaySession::_log_in() {
  asked_ = 0;
  try {
    client_->login();
  } catch (...) {
    login_failure_ = std::current_exception();
    throw;
  }
}

std::vector<GatewayTimetableRow> BookedGatewaySession::timetable(const std::string& travel_date,
                                                                 const std::string& origin,
                                                                 const std::string& destination) {
  if (login_failure_) std::rethrow_exception(login_failure_);
  if (!client_) client_ = options_.client(AccountRole::BOOKING_READONLY, credential_target_);
  // A day the client refuses before any contact must not cost a login.
  if (!client_->auth() && is_served_direction(origin, destination) && parse_iso_day(travel_date)) {
    _log_in();
  }
  // The first request on a new login refused says something about the
  // request, not the session's age; asking again would not help.
  const bool renewable = asked_ > 0;
  ++asked_;
  try {
    return client_->fetch_timetable_for_booked_journey(origin, destination, travel_date, true);
  } catch (const HttpError& e) {
    if (!renewable || (e.status() != 401 && e.status() != 403)) throw;
  }
  _log_in();
  ++asked_;
  return client_->fetch_timetable_for_booked_journey(origin, destination, travel_date, true);
}

std::vector<Sailing> refresh_booked_timetable(const std::string& travel_date,
                                              const std::string& origin,
                                              const std::string& destination,
                                              const std::optional<AccountConfig>& config,
                                              const fs::path& db_path,
                                              const GatewayWorkOptions& options) {
  // The personal account may only ever read what the user has booked.
  if (!is_booked_route_day(travel_date, origin, destination, db_path)) {
    throw RoleViolation(NOT_BOOKED_ROUTE_DAY);
  }
  BookedGatewaySession session(config ? *config : load_config(), options);
  return read_and_store(travel_date, origin, destination, session, db_path, options);
}

std::vector<Sailing> refresh_booked_timetable(
    const std::string& travel_date, const std::string& origin, const std::string& destination,
    BookedGatewaySession& session, const fs::path& db_path, const GatewayWorkOptions& options) {
  if (!is_booked_route_day(travel_date, origin, destination, db_path)) {
    throw RoleViolation(NOT_BOOKED_ROUTE_DAY);
  }
  return read_and_store(travel_date, origin, destination, session, db_path, options);
}

BookedCheckResult check_booked_timetables(const AccountConfig& config, const fs::path& db_path,
                                          bool refresh_online, bool force_refresh,
                                          double max_age_hours,
                                          const BookedCheckProgressCallback& progress,
                                          const GatewayWorkOptions& options) {
  BookedCheckResult result;
  // Has to come before booked_route_days, because the refresh deactivates journeys the portal no
  // longer lists; in the other order their days would still be read.
  if (refresh_online) result.online = refresh_online_bookings(config, db_path, options);

  // The history bound never lies after today, so with future_only set the length of the history
  // does not change which days come out.
  const auto days = booked_route_days(config.booking_history_days, true, db_path,
                                      local_iso_day(options.current_time()));
  result.booked_route_days = static_cast<std::int64_t>(days.size());
  // Taken after the booking list refresh and sent unchanged in each record, so a receiver can
  // measure the time spent on route days alone.
  const double started = seconds_of(options.monotonic_time());
  const auto report = [&](BookedCheckProgress record) {
    // Calling an empty std::function would throw, and progress is empty by default.
    if (progress) progress(record);
  };
  report({0, result.booked_route_days, std::nullopt, started});

  std::int64_t processed = 0;
  for (const auto& day : days) {
    try {
      if (!force_refresh && coverage_is_fresh(day.date, day.origin, day.destination, max_age_hours,
                                              db_path, options.current_time())) {
        const auto sailings =
            get_sailings(day.date, day.origin, day.destination, db_path, options.current_time());
        result.cached.push_back(
            {day.date, day.origin, day.destination, static_cast<std::int64_t>(sailings.size())});
      } else {
        const auto sailings = refresh_booked_timetable(day.date, day.origin, day.destination,
                                                       config, db_path, options);
        result.checked.push_back(
            {day.date, day.origin, day.destination, static_cast<std::int64_t>(sailings.size())});
      }
    } catch (const std::exception& e) {
      result.errors.push_back(day.date + " " + day.origin + "-" + day.destination + ": " +
                              e.what());
      result.failures.push_back({day, e.what()});
    }
    // Runs after failures too, so processed reaches total: three days with the second failing
    // report 0, 1, 2 and 3 of 3. It stands outside the try, so an exception from the callback ends
    // the check.
    report({++processed, result.booked_route_days, day, started});
  }
  return result;
}

// Lists each covered day whatever its age; whether a day is still fresh is a question for
// coverage_is_fresh.
std::set<std::string> coverage_dates_for_route(const std::string& origin,
                                               const std::string& destination,
                                               const fs::path& db_path) {
  initialize_database(db_path);
  return with_connection(db_path, [&](sqlite::Connection& db) {
    std::set<std::string> days;
    for (const auto& r :
         db.query("SELECT travel_date FROM timetable_coverage WHERE origin = ?1 AND "
                  "destination = ?2",
                  origin, destination)) {
      days.insert(r.text("travel_date"));
    }
    return days;
  });
}

}  // namespace faehre
