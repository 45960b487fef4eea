// The state document the front-end loads first, the booking payload and the
// task list.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>

#include "core/account_credentials.h"
#include "core/booking_store.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/service_policy.h"
#include "core/text.h"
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

}  // namespace

std::string newest_fetch_time(const std::vector<Sailing>& sailings) {
  std::string newest;
  for (const auto& s : sailings) newest = std::max(newest, s.fetched_at);
  return newest;
}

namespace {

// What the bookings part of an answer depends on: the reservation file's
// contents, the local minute (departures and the history window move with it)
// and the history days. SQLite counts every committed change in the file's
// header (rollback journal), so a state request with nothing changed can send
// the text written last. The key is read before the payload, so a change that
// lands in between only makes the next request write it again.
struct PayloadKey {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint32_t change_counter = 0;
  std::string minute;
  int history_days = 0;
  bool operator==(const PayloadKey&) const = default;
};

std::optional<PayloadKey> payload_key(const std::filesystem::path& db, int history_days) {
  const int fd = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  PayloadKey key;
  struct stat st {};
  unsigned char counter[4] = {};
  const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, counter, sizeof counter, 24) == 4;
  ::close(fd);
  if (!read) return std::nullopt;
  key.device = st.st_dev;
  key.inode = st.st_ino;
  key.size = st.st_size;
  key.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  key.change_counter = static_cast<std::uint32_t>(counter[0]) << 24 |
                       static_cast<std::uint32_t>(counter[1]) << 16 |
                       static_cast<std::uint32_t>(counter[2]) << 8 | counter[3];
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char minute[32];
  std::strftime(minute, sizeof minute, "%Y-%m-%d %H:%M %z", &local);
  key.minute = minute;
  key.history_days = history_days;
  return key;
}

std::mutex payload_cache_lock;
std::optional<PayloadKey> cached_payload_key;
std::string cached_payload;

void render_booking_payload(JsonTextWriter& out, const AccountConfig& config);

void write_booking_payload(JsonTextWriter& out, const AccountConfig& config) {
  const auto key = payload_key(paths::RESERVATION_DB_PATH(), config.booking_history_days);
  if (key) {
    const std::lock_guard lock(payload_cache_lock);
    if (cached_payload_key == key) {
      out.raw(cached_payload);
      return;
    }
  }
  std::string text;
  {
    JsonTextWriter fresh(text);
    render_booking_payload(fresh, config);
  }
  out.raw(text);
  if (key) {
    const std::lock_guard lock(payload_cache_lock);
    cached_payload_key = key;
    cached_payload = std::move(text);
  }
}

void render_booking_payload(JsonTextWriter& out, const AccountConfig& config) {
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

std::string with_booking_payload(const ordered_json& document, const AccountConfig& config) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  for (const auto& [name, item] : document.items()) {
    out.key(name);
    if (name == "bookings") {
      write_booking_payload(out, config);
    } else {
      out.value(item);
    }
  }
  out.end_object();
  return text;
}

namespace {

// Asking systemd starts a program (about 10 ms); state requests within a
// moment share one answer. Listing after an install or delete here stores the
// new answer at once; an answer is kept only over an older one.
constexpr auto TASK_LIST_REUSE = std::chrono::seconds(2);
std::mutex task_list_lock;
std::optional<std::chrono::steady_clock::time_point> task_list_asked_at;
ordered_json task_list;

ordered_json recent_client_task_list() {
  {
    const std::lock_guard lock(task_list_lock);
    if (task_list_asked_at &&
        std::chrono::steady_clock::now() - *task_list_asked_at < TASK_LIST_REUSE) {
      return task_list;
    }
  }
  return client_task_list(false);
}

}  // namespace

ordered_json client_task_list(bool include_runtime) {
  const auto asked_at = std::chrono::steady_clock::now();
  ordered_json list = list_project_tasks({CLIENT_TASK_NAME}, include_runtime);
  if (!include_runtime) {
    const std::lock_guard lock(task_list_lock);
    if (!task_list_asked_at || *task_list_asked_at < asked_at) {
      task_list_asked_at = asked_at;
      task_list = list;
    }
  }
  return list;
}

RouteResult state_route(const RouteRequest& request) {
  // Asking the task scheduler starts a program; it runs while the databases
  // are read.
  auto tasks = std::async(std::launch::async, [] { return recent_client_task_list(); });
  const AccountConfig config = load_config();
  const PolicyResult policy =
      refresh_remote_service_policy_if_due(request.state.installation_id, config);

  // The password is read only to tell whether one is stored. A store that
  // cannot be reached (no session bus, locked keyring) leaves the rest of the
  // document readable; only the routes that need a secret fail.
  std::string username;
  bool password_saved = false;
  std::string credential_notice;
  try {
    const auto values = credential_values(config.booking_credential_target);
    username = values.first;
    password_saved = !values.second.empty();
  } catch (const std::exception& e) {
    credential_notice = std::string("Der ") + platform_words().credential_store +
                        " ist nicht erreichbar; gespeicherte Kennwörter können gerade nicht "
                        "gelesen werden.";
    log(credential_notice + " (" + e.what() + ")", "WARNING", API_LOG_COMPONENT);
  }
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
                     {"today", local_iso_day(std::chrono::system_clock::now())}};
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
  ordered_json running = ordered_json(nullptr);
  if (auto job = request.state.running_job(BOOKED_CHECK_LABEL)) {
    job->erase("started_monotonic");
    running = std::move(*job);
    running["job_id"] = running["id"];
  }
  document["running_job"] = std::move(running);
  document["last_error"] = request.state.last_error();
  document["platform_words"] = platform_words();
  document["credential_notice"] = credential_notice;
  KnownWatchFacts known;
  known.tasks = document["tasks"].get<std::vector<ordered_json>>();
  known.active_watches = std::move(watches);
  known.policy = policy;
  known.account_password = password_saved;
  document["watch_health"] = current_watch_health(config, request.state.installation_id,
                                                  std::chrono::system_clock::now(), known);
  return {200, {}, with_booking_payload(document, config)};
}

RouteResult tasks_route(const RouteRequest&) {
  return {200, {{"tasks", client_task_list(load_config().expert_mode)}}};
}

}  // namespace faehre::web
