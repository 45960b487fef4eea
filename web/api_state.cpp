// The state document the front-end loads first, the booking payload and the
// task list.

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <set>

#include "core/account_credentials.h"
#include "core/booking_store.h"
#include "core/database.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/service_policy.h"
#include "core/text.h"
#include "base/timestamps.h"
#include "core/timetable_store.h"
#include "platform/platform_words.h"
#include "support/logging.h"
#include "watch/availability_watches.h"
#include "watch/scheduled_tasks.h"
#include "watch/task_runs.h"
#include "watch/watch_health.h"
#include "web/api_routes.h"
#include "web/http_message.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

constexpr int TASK_RUNS_IN_STATE = 50;
// Every departure time text of the document with its minute of the day and
// its display form, so the front-end does not parse clock times itself.
constexpr const char* CLOCK_TIMES_KEY = "clock_times";

}  // namespace

namespace {

ordered_json clock_time(const std::string& text) {
  const auto minutes = clock_minutes(text);
  return {{"minutes", minutes ? ordered_json(*minutes) : ordered_json(nullptr)},
          {"display", display_clock(text)}};
}

}  // namespace

std::string newest_fetch_time(const std::vector<Sailing>& sailings) {
  std::string newest;
  for (const auto& s : sailings) newest = std::max(newest, s.fetched_at);
  return newest;
}

namespace {

// SQLite counts every committed change in the file's header (rollback
// journal), so a state request with nothing changed can send the text written
// last. The key is read before the payload, so a change that lands in between
// only makes the next request write it again.
std::optional<BookingPayloadKey> payload_key(const std::filesystem::path& db, int history_days) {
  const auto stamp = database_change_stamp(db);
  if (!stamp) return std::nullopt;
  BookingPayloadKey key;
  key.file = *stamp;
  key.minute = format_local(system_clock().now(), "%Y-%m-%d %H:%M %z");
  key.history_days = history_days;
  return key;
}

void render_booking_payload(JsonTextWriter& out, const AccountConfig& config,
                            std::set<std::string>& departure_times);

// Returns the departure time texts of the bookings and their sailings.
std::set<std::string> write_booking_payload(JsonTextWriter& out, WebState& state,
                                            const AccountConfig& config) {
  const auto key = payload_key(paths::RESERVATION_DB_PATH(), config.booking_history_days);
  if (key) {
    if (auto cached = state.cached_booking_payload(*key)) {
      out.raw(cached->text);
      return std::move(cached->departure_times);
    }
  }
  BookingPayloadText payload;
  {
    JsonTextWriter fresh(payload.text);
    render_booking_payload(fresh, config, payload.departure_times);
  }
  out.raw(payload.text);
  std::set<std::string> times = payload.departure_times;
  if (key) state.keep_booking_payload(std::move(*key), std::move(payload));
  return times;
}

void render_booking_payload(JsonTextWriter& out, const AccountConfig& config,
                            std::set<std::string>& departure_times) {
  const auto bookings =
      get_bookings(std::nullopt, true, config.booking_history_days, paths::RESERVATION_DB_PATH());
  // All route days in one read: a connection per booking made the state
  // document grow by milliseconds with every stored booking.
  std::vector<RouteDayQuery> route_days;
  std::vector<std::optional<std::size_t>> route_day_of(bookings.size());
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    const BookingJourney& booking = bookings[i];
    if (!parse_iso_day(booking.departure_date)) continue;
    RouteDayQuery day{booking.departure_date, harbor_code_from_name(booking.origin_name),
                      harbor_code_from_name(booking.destination_name)};
    if (day.origin.empty() || day.destination.empty()) continue;
    route_day_of[i] = route_days.size();
    route_days.push_back(std::move(day));
  }
  const auto sailings_of_day =
      route_days.empty() ? std::vector<std::vector<Sailing>>{}
                         : get_sailings_of_route_days(route_days, paths::RESERVATION_DB_PATH());

  out.begin_array();
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    const BookingJourney& booking = bookings[i];
    departure_times.insert(booking.departure_time);
    out.begin_object();
    const ordered_json fields = booking;
    for (const auto& [name, item] : fields.items()) {
      out.key(name);
      out.value(item);
    }
    if (!parse_iso_day(booking.departure_date)) {
      out.key("sailings");
      out.begin_array();
      out.end_array();
      out.key("query_checked_at");
      out.value("");
      out.end_object();
      continue;
    }
    out.key("origin_code");
    out.value(harbor_code_from_name(booking.origin_name));
    out.key("destination_code");
    out.value(harbor_code_from_name(booking.destination_name));
    static const std::vector<Sailing> none;
    const std::vector<Sailing>& sailings =
        route_day_of[i] ? sailings_of_day[*route_day_of[i]] : none;
    out.key("sailings");
    out.begin_array();
    for (const Sailing& sailing : sailings) {
      departure_times.insert(sailing.departure_time);
      out.begin_object();
      visit_sailing_fields(sailing, [&](const char* name, const auto& value) {
        out.key(name);
        out.value(value);
      });
      out.end_object();
    }
    out.end_array();
    out.key("query_checked_at");
    out.value(newest_fetch_time(sailings));
    out.end_object();
  }
  out.end_array();
}

}  // namespace

std::string with_booking_payload(const ordered_json& document, WebState& state,
                                 const AccountConfig& config) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  std::set<std::string> departure_times;
  for (const auto& [name, item] : document.items()) {
    out.key(name);
    if (name == "bookings") {
      departure_times = write_booking_payload(out, state, config);
    } else if (name == CLOCK_TIMES_KEY) {
      // The times of the bookings join those already in the document's value.
      ordered_json times = item;
      for (const std::string& time : departure_times) times[time] = clock_time(time);
      out.value(times);
    } else {
      out.value(item);
    }
  }
  out.end_object();
  return text;
}

namespace {

struct BookingAccount {
  std::string username;
  bool password_saved = false;
  std::string notice;  // why the store could not be read; empty when it could
};

// The password is read only to tell whether one is stored. A store that
// cannot be reached (no session bus, locked keyring) leaves the rest of the
// document readable; only the routes that need a secret fail.
BookingAccount booking_account(const AccountConfig& config) {
  BookingAccount account;
  try {
    const auto values = credential_values(config.booking_credential_target);
    account.username = values.first;
    account.password_saved = !values.second.empty();
  } catch (const std::exception& e) {
    account.notice = std::string("Der ") + platform_words().credential_store +
                     " ist nicht erreichbar; gespeicherte Kennwörter können gerade nicht "
                     "gelesen werden.";
    log(account.notice + " (" + e.what() + ")", "WARNING", API_LOG_COMPONENT);
  }
  return account;
}

ordered_json running_job_value(const WebState& state) {
  auto job = state.running_job(BOOKED_CHECK_LABEL);
  if (!job) return nullptr;
  job->erase("started_monotonic");
  (*job)["job_id"] = (*job)["id"];
  return std::move(*job);
}

ordered_json watch_health_value(const AccountConfig& config, const WebState& state,
                                const ordered_json& tasks, std::vector<AvailabilityWatch> watches,
                                const PolicyResult& policy, bool password_saved) {
  KnownWatchFacts known;
  known.tasks = tasks.get<std::vector<ordered_json>>();
  known.active_watches = std::move(watches);
  known.policy = policy;
  known.account_password = password_saved;
  return current_watch_health(config, state.installation_id, system_clock().now(),
                              known);
}

// Asking systemd starts a program (about 10 ms); state requests within a
// moment share one answer. Listing after an install or delete here stores the
// new answer at once; an answer is kept only over an older one.
constexpr auto TASK_LIST_REUSE = std::chrono::seconds(2);

ordered_json recent_client_task_list(WebState& state) {
  if (auto list = state.recent_task_list(TASK_LIST_REUSE)) return std::move(*list);
  return client_task_list(state, false);
}

}  // namespace

ordered_json client_task_list(WebState& state, bool include_runtime) {
  const auto asked_at = system_clock().monotonic_now();
  ordered_json list = list_project_tasks({CLIENT_TASK_NAME}, include_runtime);
  if (!include_runtime) state.keep_task_list(asked_at, list);
  return list;
}

RouteResult state_route(const RouteRequest& request) {
  // Asking the task scheduler starts a program; it runs while the databases
  // are read.
  auto tasks = std::async(std::launch::async,
                          [&state = request.state] { return recent_client_task_list(state); });
  const AccountConfig config = load_config();
  const PolicyResult policy =
      refresh_remote_service_policy_if_due(request.state.installation_id, config);

  const auto [username, password_saved, credential_notice] = booking_account(config);
  const bool complete = !username.empty() && password_saved;
  ordered_json candidates = ordered_json::array();
  if (!complete && credential_notice.empty()) {
    try {
      candidates = booking_credential_candidates(config);
    } catch (const std::exception& e) {
      log(std::string("Vorhandene Kontodaten konnten nicht gelesen werden: ") + e.what(), "WARNING",
          API_LOG_COMPONENT);
    }
  }

  ordered_json intervals = ordered_json::array();
  for (const int minutes : ALLOWED_WATCH_INTERVALS) {
    intervals.push_back({{"minutes", minutes}, {"label", interval_label(minutes)}});
  }
  ordered_json task_runs = ordered_json::array();
  if (config.expert_mode) {
    for (const TaskRun& run : task_run_history(CLIENT_TASK_NAME, TASK_RUNS_IN_STATE)) {
      task_runs.push_back(to_json(run));
    }
  }

  ordered_json document = ordered_json::object();
  document["app"] = {{"name", "Kojenwacht"},
                     {"version", APP_VERSION},
                     {"installation_id", request.state.installation_id},
                     {"today", local_iso_day(system_clock().now())}};
  document["csrf_token"] = request.state.csrf_token;
  document["bookings"] = nullptr;  // written by with_booking_payload
  std::vector<AvailabilityWatch> watches =
      get_availability_watches(request.state.installation_id, true);
  document["watches"] = watches;
  document["service_policy"] = to_json(policy);
  document["tasks"] = tasks.get();
  document["task_runs"] = std::move(task_runs);
  document["settings"] = {{"booking_username", username},
                          {"password_saved", password_saved},
                          {"booking_history_days", config.booking_history_days},
                          {"watch_interval_minutes", config.watch_interval_minutes},
                          {"credential_source", platform_words().credential_store},
                          {"credential_target", config.booking_credential_target},
                          {"expert_mode", config.expert_mode}};
  document["account_setup"] = {{"complete", complete},
                               {"credential_candidates", std::move(candidates)}};
  document["intervals"] = std::move(intervals);
  document["running_job"] = running_job_value(request.state);
  document["last_error"] = request.state.last_error();
  document["platform_words"] = platform_words();
  document["credential_notice"] = credential_notice;
  document["watch_health"] = watch_health_value(config, request.state, document["tasks"],
                                                std::move(watches), policy, password_saved);
  ordered_json harbors = ordered_json::array();
  for (const Harbor& harbor : HARBORS) {
    harbors.push_back({{"code", harbor.code}, {"name", harbor.name}});
  }
  document["harbors"] = std::move(harbors);
  ordered_json status_labels = ordered_json::array();
  for (const StatusLabel& status : STATUS_LABELS) {
    status_labels.push_back(
        {{"code", status.code}, {"label", status.label}, {"compact", status.compact}});
  }
  document["status_labels"] = std::move(status_labels);
  ordered_json clock_times = ordered_json::object();
  for (const auto& watch : document["watches"]) {
    const std::string time = watch.value("departure_time", "");
    clock_times[time] = clock_time(time);
  }
  document[CLOCK_TIMES_KEY] = std::move(clock_times);  // the bookings' times join later
  return {200, {}, with_booking_payload(document, request.state, config)};
}

RouteResult status_route(const RouteRequest& request) {
  auto tasks = std::async(std::launch::async,
                          [&state = request.state] { return recent_client_task_list(state); });
  const AccountConfig config = load_config();
  const PolicyResult policy =
      refresh_remote_service_policy_if_due(request.state.installation_id, config);
  const bool password_saved = booking_account(config).password_saved;
  std::vector<AvailabilityWatch> watches =
      get_availability_watches(request.state.installation_id, true);
  ordered_json status = ordered_json::object();
  status["service_policy"] = to_json(policy);
  status["running_job"] = running_job_value(request.state);
  status["watch_health"] = watch_health_value(config, request.state, tasks.get(),
                                              std::move(watches), policy, password_saved);
  return {200, std::move(status)};
}

RouteResult tasks_route(const RouteRequest& request) {
  return {200, {{"tasks", client_task_list(request.state, load_config().expert_mode)}}};
}

}  // namespace faehre::web
