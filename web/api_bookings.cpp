// Reading the bookings online, the schedule of one booking with its refresh
// limit, and the booked check as a job the browser polls.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/booking_store.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/timetable_store.h"
#include "support/logging.h"
#include "web/api_routes.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// Thrown inside a job whose web app is ending; never shown to anyone.
struct JobStopped : std::exception {
  const char* what() const noexcept override { return "stopped"; }
};

// The pause between two gateway requests, cut short by the stop.
void wait_or_stop(std::chrono::duration<double> pause, const std::stop_token& stop) {
  // Nobody notifies this condition and its predicate stays false, so the wait ends when the pause
  // is over or the stop comes. The mutex guards no data; the wait merely needs a lock.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, pause, [] { return false; });
  // Asked after the wait in either case, so a stop that arrives just as the pause runs out still
  // ends the job.
  if (stop.stop_requested()) throw JobStopped();
}

// Gives each gateway client the stop token twice: as its own stop and inside its wait, so that
// pauses between requests end early too. The lambdas hold copies of the token, because they are
// called after this function has returned.
GatewayWorkOptions stoppable_work(const std::stop_token& stop) {
  GatewayWorkOptions options;
  options.make_client = [stop](AccountRole role, const std::string& target) {
    GatewayClientOptions client;
    client.stop = stop;
    client.wait = [stop](std::chrono::duration<double> pause) { wait_or_stop(pause, stop); };
    return std::make_unique<GatewayClient>(role, target, std::move(client));
  };
  return options;
}

// Readings of the steady clock have no meaning as a time of day; they serve for differences, and a
// change of the system time does not disturb them.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// DD.MM.YYYY, as route days are named to the user.
std::string display_date(const Day& day) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(day.day()),
                static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
  return text;
}

// Runs on a job thread of the state; a stop ends it after the route day (or
// the request) under way, without a record: the program is ending.
void run_booked_check(WebState& state, const std::string& job_id, const std::stop_token& stop) {
  try {
    const AccountConfig config = load_config();
    // Dividing by 60.0 turns the minutes into hours and keeps the fraction: 90 minutes would give
    // 1.5. schedule_route applies the same limit to a single booking.
    const BookedCheckResult result = check_booked_timetables(
        config, paths::RESERVATION_DB_PATH(), false, false, SCHEDULE_CACHE_MINUTES / 60.0,
        [&](const BookedCheckProgress& progress) {
          // Throwing is how the callback breaks off the check from within; the catch below sees
          // the stop and returns without a record.
          if (stop.stop_requested()) throw JobStopped();
          state.update_job(job_id,
                           job_progress_values(progress, monotonic_seconds(), Clock::now()));
        },
        stoppable_work(stop));
    // The check may also return normally after a stop; its result is then dropped as well.
    if (stop.stop_requested()) return;
    ordered_json summary = result;
    ordered_json failures = ordered_json::array();
    for (const FailedRouteDay& failure : result.failures) {
      const auto day = parse_iso_day(failure.day.date);
      // A date that cannot be parsed is shown as it is stored, so the failure still appears in the
      // list.
      const std::string date = day ? display_date(*day) : failure.day.date;
      const std::string route = route_label(failure.day.origin, failure.day.destination);
      failures.push_back({{"date", failure.day.date},
                          {"route", route},
                          {"reason", failure.reason},
                          {"text", date + " " + route + ": " + failure.reason}});
    }
    // Replaces whatever the conversion of the result put under this key with the entries that
    // carry a route label and a ready text.
    summary["failures"] = std::move(failures);
    // A day that could not be read must not pass for a clean run.
    ordered_json done = {
        {"status", result.failures.empty() ? "completed" : "completed_with_errors"},
        {"percent", 100.0},
        {"eta_seconds", 0},
        {"expected_end", format_local_iso(Clock::now())},
        {"result", std::move(summary)}};
    state.update_job(job_id, done);
  } catch (...) {
    // Comes first and regardless of the exception's type: once a stop is requested, an error from
    // an aborted request is no failure worth reporting.
    if (stop.stop_requested()) return;
    // Kept because it is needed twice: rethrown to read its message, then passed to the log.
    // Something not derived from std::exception keeps the text UNKNOWN_ERROR.
    const std::exception_ptr error = std::current_exception();
    std::string message = UNKNOWN_ERROR;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    state.set_last_error(message);
    try {
      log_exception(error, API_LOG_COMPONENT);
    } catch (...) {
      // The job record still tells what happened.
    }
    state.update_job(job_id, {{"status", "failed"}, {"error", message}});
  }
}

}  // namespace

// Projects the average time per route day onto the remaining ones. With 3 of 12 done after 60
// seconds, percent is 25 and the estimate 60 / 3 * 9 = 180 seconds, which added to now gives
// expected_end.
ordered_json job_progress_values(const BookedCheckProgress& progress, double monotonic_now_seconds,
                                 Clock::time_point now) {
  // Never below zero, so that a start reading later than the current one cannot yield a negative
  // estimate.
  const double elapsed = std::max(0.0, monotonic_now_seconds - progress.started_monotonic);
  const auto processed = progress.processed;
  const auto total = progress.total;
  ordered_json values = {{"processed", processed}, {"total", total}};
  // A total of zero gives 0 percent instead of a division by zero.
  values["percent"] =
      total > 0 ? static_cast<double>(processed) * 100.0 / static_cast<double>(total) : 0.0;
  // Before the first finished day there is no average, and after the last one nothing remains;
  // both cases send null and an empty end.
  if (processed > 0 && total > processed) {
    const double eta =
        elapsed / static_cast<double>(processed) * static_cast<double>(total - processed);
    values["eta_seconds"] = eta;
    // The cast is needed because fractional seconds do not convert implicitly to the system
    // clock's whole ticks.
    values["expected_end"] = format_local_iso(
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(eta)));
  } else {
    values["eta_seconds"] = nullptr;
    values["expected_end"] = "";
  }
  const auto& day = progress.route_day;
  values["current_date"] = day ? day->date : "";
  // The label needs both harbors; with one missing the route stays empty while the date is still
  // shown.
  values["current_route"] = day && !day->origin.empty() && !day->destination.empty()
                                ? route_label(day->origin, day->destination)
                                : "";
  return values;
}

// The refresh comes before the answer is put together, so an error there leaves this route without
// a half-filled document.
RouteResult read_online_route(const RouteRequest& request) {
  const AccountConfig config = load_config();
  const OnlineRefreshResult result = refresh_online_bookings(config);
  const nlohmann::ordered_json document = {{"result", result}, {"bookings", nullptr}};
  return with_booking_payload(document, request.state, config);
}

RouteResult bookings_check_route(const RouteRequest& request) {
  // One pass over the gateway at a time: a second start joins the running one.
  const auto [job_id, is_new] = request.state.running_or_new_job(BOOKED_CHECK_LABEL);
  // A joining caller gets the same status and the id of the running job, so the browser polls it
  // just as if it had started it.
  if (!is_new) return {202, {{"job_id", job_id}}};
  WebState& state = request.state;
  try {
    // The thread outlives this request, so it takes the id as a copy and refers to the state, not
    // to the request. The state must therefore outlive its job threads.
    state.start_job_thread(
        [&state, id = job_id](std::stop_token stop) { run_booked_check(state, id, stop); });
  } catch (const std::exception& e) {
    // No thread, no job: the record must not stay "running" for good.
    state.update_job(job_id, {{"status", "failed"}, {"error", e.what()}});
    throw;
  }
  return {202, {{"job_id", job_id}}};
}

RouteResult job_route(const RouteRequest& request) {
  auto record = request.state.job(request.params.at("id"));
  if (!record) return {404, {{"error", JOB_NOT_FOUND}}};
  // The steady clock reading is of use inside this process alone and means nothing to the browser.
  record->erase("started_monotonic");
  return {200, std::move(*record)};
}

RouteResult schedule_route(const RouteRequest& request) {
  const std::int64_t booking_id = path_id(request.params.at("id"));
  const auto refresh_value = request.body.find("refresh");
  // A missing "refresh" means yes; a falsy value has to be sent to get the stored timetable
  // without a look online.
  const bool refresh = refresh_value == request.body.end() || !is_falsy(*refresh_value);

  std::optional<BookingJourney> booking;
  for (BookingJourney& journey :
       get_bookings(std::nullopt, true, std::nullopt, paths::RESERVATION_DB_PATH())) {
    if (journey.id == booking_id) {
      booking = std::move(journey);
      break;
    }
  }
  if (!booking) throw InvalidInput(BOOKING_NOT_FOUND);
  // The date must parse before it serves as the key for the stored sailings and the online query.
  if (!parse_iso_day(booking->departure_date)) {
    throw InvalidInput("Das Abfahrtsdatum dieser gebuchten Fahrt ist kein gültiges Datum.");
  }
  const std::string day = booking->departure_date;
  const std::string origin = harbor_code_from_name(booking->origin_name);
  const std::string destination = harbor_code_from_name(booking->destination_name);
  // An empty code stands for a harbor name without a match; without both codes there is no route
  // to look up.
  if (origin.empty() || destination.empty()) throw InvalidInput(BOOKING_HARBORS_UNKNOWN);

  const auto db = paths::RESERVATION_DB_PATH();
  // Read before any refresh, so there is an answer when none is wanted, when the stored one is
  // fresh enough or when the service is paused.
  std::vector<Sailing> sailings = get_sailings(day, origin, destination, db);
  bool refreshed_online = false;
  bool cache_limit_used = false;
  std::string service_paused;
  if (refresh) {
    // The two flags tell the outcomes apart: a fresh store sets cache_limit_used, a successful
    // query sets refreshed_online, a pause sets cache_limit_used together with its message, and
    // without a refresh both stay false.
    if (coverage_is_fresh(day, origin, destination, SCHEDULE_CACHE_MINUTES / 60.0, db)) {
      cache_limit_used = true;
    } else {
      try {
        // Anything other than ServicePaused passes through to the caller, and the stored sailings
        // are then not sent.
        sailings = refresh_booked_timetable(day, origin, destination, std::nullopt, db);
        refreshed_online = true;
      } catch (const ServicePaused& paused) {
        // A pause keeps the stored timetable readable; it is no failure here.
        cache_limit_used = true;
        service_paused = paused.what();
      }
    }
  }
  // Taken after the refresh, so the time belongs to the sailings in this answer.
  const std::string checked_at = newest_fetch_time(sailings);
  return {200,
          {{"booking_id", booking_id},
           {"sailings", sailings},
           {"query_checked_at", checked_at},
           {"refreshed_online", refreshed_online},
           {"cache_limit_used", cache_limit_used},
           {"refresh_minutes", SCHEDULE_CACHE_MINUTES},
           {"service_paused", service_paused}}};
}

}  // namespace faehre::web
