// The state document the front-end loads first, the booking payload and the
// task list.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>

#include "base/timestamps.h"
#include "core/account_credentials.h"
#include "core/booking_store.h"
#include "core/database.h"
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

constexpr std::size_t TASK_RUNS_IN_STATE = 50;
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

// A value as the answers write it, to be put in with raw().
std::string json_text(const ordered_json& value) {
  std::string text;
  JsonTextWriter out(text);
  out.value(value);
  return text;
}

}  // namespace

// Compares the stamps as text, so the greatest is the latest only while they share one format that
// sorts by time.
std::string newest_fetch_time(const std::vector<Sailing>& sailings) {
  std::string newest;
  for (const auto& s : sailings) newest = std::max(newest, s.fetched_at);
  return newest;
}

namespace {

// SQLite counts every committed change in the file's header (rollback
// journal), so a request with nothing changed can reuse what was read last.
// The stamp is read before the file, so a change that lands in between only
// makes the next request read it again.
struct FileMinute {
  DatabaseChangeStamp file;
  std::string minute;
};

std::optional<FileMinute> reservation_file_minute() {
  const auto stamp = database_change_stamp(paths::RESERVATION_DB_PATH());
  if (!stamp) return std::nullopt;
  return FileMinute{*stamp, format_local(system_clock().now(), "%Y-%m-%d %H:%M %z")};
}

void render_booking_payload(JsonTextWriter& out, const AccountConfig& config,
                            std::set<std::string>& departure_times, bool compact);

BookingPayloadText fresh_booking_payload(const AccountConfig& config, bool compact) {
  BookingPayloadText payload;
  JsonTextWriter fresh(payload.text);
  render_booking_payload(fresh, config, payload.departure_times, compact);
  for (const std::string& time : payload.departure_times) {
    payload.clock_times.emplace_back(time, clock_time(time));
  }
  return payload;
}

// A payload kept for every later answer until the file or the minute changes.
BookingPayloadText kept_booking_payload(const AccountConfig& config, bool compact) {
  BookingPayloadText payload = fresh_booking_payload(config, compact);
  // Without the room the growing left behind.
  payload.text.shrink_to_fit();
  // Reading and writing thousands of rows leaves megabytes free inside the
  // heap; a render is rare, so the pages go back to the system at once.
  ::malloc_trim(0);
  // Below a few pages a copy costs less than the file.
  if (payload.text.size() >= 64 * 1024) payload.file = sealed_memory_file(payload.text);
  return payload;
}

std::shared_ptr<const BookingPayloadText> booking_payload(WebState& state,
                                                          const AccountConfig& config,
                                                          const std::optional<FileMinute>& moment,
                                                          bool compact) {
  if (!moment) {
    return std::make_shared<const BookingPayloadText>(fresh_booking_payload(config, compact));
  }
  const BookingPayloadKey key{moment->file, moment->minute, config.booking_history_days};
  auto& kept = compact ? state.compact_booking_payloads : state.booking_payloads;
  return kept.get(key, [&] { return kept_booking_payload(config, compact); });
}

// The newest runs, as many as the state answer shows.
std::string task_runs_text(const std::vector<TaskRun>& runs) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_array();
  for (std::size_t i = 0; i < runs.size() && i < TASK_RUNS_IN_STATE; ++i) {
    out.value(to_json(runs[i]));
  }
  out.end_array();
  return text;
}

StoredFacts fresh_stored_facts(const std::string& installation_id, const AccountConfig& config) {
  StoredFacts facts;
  facts.policy = refresh_remote_service_policy_if_due(installation_id, config);
  facts.watches = get_availability_watches(installation_id, true);
  try {
    facts.runs = task_run_history(CLIENT_TASK_NAME, WATCH_HEALTH_RUNS);
  } catch (const std::exception&) {
    // Each reader decides what missing runs mean.
  }
  facts.policy_text = json_text(to_json(facts.policy));
  if (facts.runs) facts.task_runs_text = task_runs_text(*facts.runs);
  facts.watches_text = json_text(facts.watches);
  std::set<std::string> seen;
  for (const AvailabilityWatch& watch : facts.watches) {
    if (seen.insert(watch.departure_time).second) {
      facts.watch_clock_times.emplace_back(watch.departure_time,
                                           json_text(clock_time(watch.departure_time)));
    }
  }
  return facts;
}

// A policy that needed the status service is not kept: its answer changed
// the file, and a failed request is tried again by the next one.
bool worth_keeping(const StoredFacts& facts) {
  return facts.runs && facts.policy.from_cache && facts.policy.error.empty();
}

std::shared_ptr<const StoredFacts> stored_facts(WebState& state, const AccountConfig& config,
                                                const std::optional<FileMinute>& moment) {
  if (!moment) {
    return std::make_shared<const StoredFacts>(fresh_stored_facts(state.installation_id, config));
  }
  const StoredFactsKey key{moment->file, moment->minute,
                           config.status_service_url + '\n' + config.status_service_public_key};
  return state.stored_facts.get(
      key, [&] { return fresh_stored_facts(state.installation_id, config); }, worth_keeping);
}

// The fields a compact sailing row leaves to its route day.
bool route_day_field(std::string_view name) {
  return name == "travel_date" || name == "origin" || name == "destination" ||
         name == "fetched_at" || name == "source";
}

// Route day fields of a sailing that differ from the route day's own, by name.
ordered_json own_route_day_fields(const Sailing& sailing, const Sailing& first) {
  ordered_json own = ordered_json::object();
  if (sailing.travel_date != first.travel_date) own["travel_date"] = sailing.travel_date;
  if (sailing.origin != first.origin) own["origin"] = sailing.origin;
  if (sailing.destination != first.destination) own["destination"] = sailing.destination;
  if (sailing.fetched_at != first.fetched_at) own["fetched_at"] = sailing.fetched_at;
  if (sailing.source != first.source) own["source"] = sailing.source;
  return own;
}

// Bookings and sailings as rows under their column names; each route day's
// sailings once, with what all of them share (day, route, fetch time, source)
// written at the route day. A row whose own values differ from the route
// day's ends with an object of them. A booking's route_day is the index of
// its route day, null when none has sailings; its harbour codes are null when
// its day is unreadable (the full form leaves them out then).
void render_compact_payload(JsonTextWriter& out, const std::vector<BookingJourney>& bookings,
                            const std::vector<RouteDayQuery>& route_days,
                            const std::vector<std::optional<std::size_t>>& route_day_of,
                            const std::vector<std::vector<Sailing>>& sailings_of_day,
                            std::set<std::string>& departure_times) {
  out.begin_object();
  const ordered_json booking_columns = BookingJourney{};
  out.key("columns");
  out.begin_array();
  for (const auto& [name, item] : booking_columns.items()) out.value(name);
  out.value("origin_code");
  out.value("destination_code");
  out.value("route_day");
  out.end_array();
  out.key("sailing_columns");
  out.begin_array();
  visit_sailing_fields(Sailing{}, [&](const char* name, const auto&) {
    if (!route_day_field(name)) out.value(name);
  });
  out.end_array();

  // Several bookings on one route day share its index.
  std::map<std::size_t, std::size_t> index_of_day;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index_of_route;
  out.key("route_days");
  out.begin_array();
  for (const auto& day : route_day_of) {
    if (!day || sailings_of_day[*day].empty() || index_of_day.contains(*day)) continue;
    const RouteDayQuery& query = route_days[*day];
    const auto [route, added] = index_of_route.try_emplace(
        {query.travel_date, query.origin, query.destination}, index_of_route.size());
    index_of_day[*day] = route->second;
    if (!added) continue;
    const std::vector<Sailing>& sailings = sailings_of_day[*day];
    const Sailing& key = sailings.front();
    out.begin_object();
    out.key("travel_date");
    out.value(key.travel_date);
    out.key("origin");
    out.value(key.origin);
    out.key("destination");
    out.value(key.destination);
    out.key("fetched_at");
    out.value(key.fetched_at);
    out.key("source");
    out.value(key.source);
    out.key("query_checked_at");
    out.value(newest_fetch_time(sailings));
    out.key("rows");
    out.begin_array();
    for (const Sailing& sailing : sailings) {
      departure_times.insert(sailing.departure_time);
      out.begin_array();
      visit_sailing_fields(sailing, [&](const char* name, const auto& value) {
        if (!route_day_field(name)) out.value(value);
      });
      if (const ordered_json own = own_route_day_fields(sailing, key); !own.empty()) {
        out.value(own);
      }
      out.end_array();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();

  out.key("rows");
  out.begin_array();
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    const BookingJourney& booking = bookings[i];
    departure_times.insert(booking.departure_time);
    out.begin_array();
    const ordered_json fields = booking;
    for (const auto& [name, item] : fields.items()) out.value(item);
    if (!parse_iso_day(booking.departure_date)) {
      out.raw("null");
      out.raw("null");
    } else {
      out.value(harbor_code_from_name(booking.origin_name));
      out.value(harbor_code_from_name(booking.destination_name));
    }
    const auto found = route_day_of[i] ? index_of_day.find(*route_day_of[i]) : index_of_day.end();
    if (found != index_of_day.end()) {
      out.value(static_cast<std::int64_t>(found->second));
    } else {
      out.raw("null");
    }
    out.end_array();
  }
  out.end_array();
  out.end_object();
}

void render_booking_payload(JsonTextWriter& out, const AccountConfig& config,
                            std::set<std::string>& departure_times, bool compact) {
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
  if (compact) {
    render_compact_payload(out, bookings, route_days, route_day_of, sailings_of_day,
                           departure_times);
    return;
  }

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

namespace {

// The answer text with the kept payload lent in at payload_at, sent without a copy.
RouteResult with_payload_at(std::string text, std::size_t payload_at,
                            const std::shared_ptr<const BookingPayloadText>& payload) {
  RouteResult result{200, {}, std::move(text)};
  auto rest = std::make_shared<const std::string>(result.body_text.substr(payload_at));
  result.body_text.resize(payload_at);
  result.body_after = {BodyPart(SharedText(payload, &payload->text),
                                std::shared_ptr<const platform::Fd>(payload, &payload->file)),
                       std::move(rest)};
  return result;
}

}  // namespace

RouteResult with_booking_payload(const ordered_json& document, WebState& state,
                                 const AccountConfig& config, bool compact) {
  const std::optional<FileMinute> moment = reservation_file_minute();
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  std::shared_ptr<const BookingPayloadText> payload;
  std::size_t payload_at = 0;
  for (const auto& [name, item] : document.items()) {
    out.key(name);
    if (name == "bookings") {
      payload = booking_payload(state, config, moment, compact);
      // Only its place is marked: the kept text is sent as it is.
      out.raw("");
      payload_at = text.size();
    } else {
      out.value(item);
    }
  }
  out.end_object();
  if (!payload) return RouteResult{200, {}, std::move(text)};
  return with_payload_at(std::move(text), payload_at, payload);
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

WatchHealth watch_health_of(const AccountConfig& config, const WebState& state,
                            const ordered_json& tasks, const StoredFacts& facts,
                            bool password_saved) {
  static const ordered_json::array_t no_tasks;
  KnownWatchFacts known;
  known.tasks = tasks.is_array() ? &tasks.get_ref<const ordered_json::array_t&>() : &no_tasks;
  known.active_watches = &facts.watches;
  if (facts.runs) known.runs = &*facts.runs;
  known.policy = &facts.policy;
  known.account_password = password_saved;
  return current_watch_health(config, state.installation_id, system_clock().now(), known);
}

// As to_json() has it, without making the JSON value first.
void write_watch_health(JsonTextWriter& out, const WatchHealth& health) {
  out.begin_object();
  visit_watch_health_fields(health, [&out](const char* name, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    out.key(name);
    if constexpr (std::is_same_v<Value, std::vector<WatchHealthReason>>) {
      out.begin_array();
      for (const WatchHealthReason& reason : value) {
        out.begin_object();
        visit_reason_fields(reason, [&out](const char* key, const std::string& text) {
          out.key(key);
          out.value(text);
        });
        out.end_object();
      }
      out.end_array();
    } else if constexpr (std::is_same_v<Value, bool>) {
      out.value(value);
    } else if constexpr (std::is_integral_v<Value>) {
      out.value(static_cast<std::int64_t>(value));
    } else {
      out.value(value);
    }
  });
  out.end_object();
}

// Asking systemd starts a program (about 10 ms); state requests within a
// moment share one answer. Listing after an install or delete here stores the
// new answer at once; an answer is kept only over an older one.
constexpr auto TASK_LIST_REUSE = std::chrono::seconds(2);

// A recent list is taken at once; asking anew runs beside the rest of the
// request, once for all requests that come meanwhile.
std::shared_future<ordered_json> recent_client_task_list(WebState& state) {
  return state.task_list(TASK_LIST_REUSE, [&state] { return client_task_list(state, false); });
}

}  // namespace

ordered_json client_task_list(WebState& state, bool include_runtime) {
  const auto asked_at = system_clock().monotonic_now();
  ordered_json list = list_project_tasks({CLIENT_TASK_NAME}, include_runtime);
  if (!include_runtime) state.keep_task_list(asked_at, list);
  return list;
}

namespace {

// form=compact asks for the compact bookings value; no form for the full one.
bool compact_form_asked(const Request& request) {
  const std::size_t query_at = request.target.find('?');
  if (query_at == std::string::npos) return false;
  std::string_view query = std::string_view(request.target).substr(query_at + 1);
  bool compact = false;
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    if (pair.starts_with("form=")) {
      if (pair != "form=compact") throw InvalidInput("Diese Form des Zustands gibt es nicht.");
      compact = true;
    }
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return compact;
}

// The tables every state answer carries, as it writes them, made once: they
// never change while we run.
struct FixedTables {
  std::string intervals;
  std::string harbors;
  std::string status_labels;
  std::string platform_words;
};

const FixedTables& fixed_tables() {
  static const FixedTables tables = [] {
    ordered_json intervals = ordered_json::array();
    for (const int minutes : ALLOWED_WATCH_INTERVALS) {
      intervals.push_back({{"minutes", minutes}, {"label", interval_label(minutes)}});
    }
    ordered_json harbors = ordered_json::array();
    for (const Harbor& harbor : HARBORS) {
      harbors.push_back({{"code", harbor.code}, {"name", harbor.name}});
    }
    ordered_json status_labels = ordered_json::array();
    for (const StatusLabel& status : STATUS_LABELS) {
      status_labels.push_back(
          {{"code", status.code}, {"label", status.label}, {"compact", status.compact}});
    }
    return FixedTables{json_text(intervals), json_text(harbors), json_text(status_labels),
                       json_text(platform_words())};
  }();
  return tables;
}

}  // namespace

// Written member by member in the document's order: building it as one JSON
// value first would copy the watches, the tables and the task list each time.
RouteResult state_route(const RouteRequest& request) {
  const bool compact = compact_form_asked(request.request);
  // Asking the task scheduler starts a program; it runs while the databases
  // are read.
  auto tasks = recent_client_task_list(request.state);
  const AccountConfig config = load_config();
  // One look at the file for the whole answer: its facts and its bookings
  // belong to the same state of it.
  const std::optional<FileMinute> moment = reservation_file_minute();
  const auto facts = stored_facts(request.state, config, moment);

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

  // The newest runs are the first of those the watch health reads.
  std::string read_runs;
  std::string_view task_runs = "[]";
  if (config.expert_mode && facts->runs) {
    task_runs = facts->task_runs_text;
  } else if (config.expert_mode) {
    read_runs = task_runs_text(task_run_history(CLIENT_TASK_NAME, TASK_RUNS_IN_STATE));
    task_runs = read_runs;
  }

  const FixedTables& tables = fixed_tables();
  std::string text;
  text.reserve(8 * 1024);
  JsonTextWriter out(text);
  out.begin_object();
  out.key("app");
  out.begin_object();
  out.key("name");
  out.value("Kojenwacht");
  out.key("version");
  out.value(APP_VERSION);
  out.key("installation_id");
  out.value(request.state.installation_id);
  out.key("today");
  out.value(local_iso_day(system_clock().now()));
  out.end_object();
  out.key("csrf_token");
  out.value(request.state.csrf_token);
  out.key("bookings");
  // Only its place is marked: the kept text is sent as it is.
  const auto payload = booking_payload(request.state, config, moment, compact);
  out.raw("");
  const std::size_t payload_at = text.size();
  out.key("watches");
  out.raw(facts->watches_text);
  out.key("service_policy");
  out.raw(facts->policy_text);
  out.key("tasks");
  const ordered_json& task_list = tasks.get();
  out.value(task_list);
  out.key("task_runs");
  out.raw(task_runs);
  out.key("settings");
  out.begin_object();
  out.key("booking_username");
  out.value(username);
  out.key("password_saved");
  out.value(password_saved);
  out.key("booking_history_days");
  out.value(std::int64_t{config.booking_history_days});
  out.key("watch_interval_minutes");
  out.value(std::int64_t{config.watch_interval_minutes});
  out.key("credential_source");
  out.value(platform_words().credential_store);
  out.key("credential_target");
  out.value(config.booking_credential_target);
  out.key("expert_mode");
  out.value(config.expert_mode);
  out.end_object();
  out.key("account_setup");
  out.begin_object();
  out.key("complete");
  out.value(complete);
  out.key("credential_candidates");
  out.value(candidates);
  out.end_object();
  out.key("intervals");
  out.raw(tables.intervals);
  out.key("running_job");
  out.value(running_job_value(request.state));
  out.key("last_error");
  out.value(request.state.last_error());
  out.key("platform_words");
  out.raw(tables.platform_words);
  out.key("credential_notice");
  out.value(credential_notice);
  out.key("watch_health");
  write_watch_health(out,
                     watch_health_of(config, request.state, task_list, *facts, password_saved));
  out.key("harbors");
  out.raw(tables.harbors);
  out.key("status_labels");
  out.raw(tables.status_labels);
  // The watches' times first, then those only the bookings have.
  out.key(CLOCK_TIMES_KEY);
  out.begin_object();
  for (const auto& [time, clock] : facts->watch_clock_times) {
    out.key(time);
    out.raw(clock);
  }
  for (const auto& booking_time : payload->clock_times) {
    const std::string& time = booking_time.first;
    const bool written =
        std::any_of(facts->watch_clock_times.begin(), facts->watch_clock_times.end(),
                    [&time](const auto& watch) { return watch.first == time; });
    if (written) continue;
    out.key(time);
    out.value(booking_time.second);
  }
  out.end_object();
  out.end_object();
  return with_payload_at(std::move(text), payload_at, payload);
}

RouteResult status_route(const RouteRequest& request) {
  auto tasks = recent_client_task_list(request.state);
  const AccountConfig config = load_config();
  const auto facts = stored_facts(request.state, config, reservation_file_minute());
  const bool password_saved = booking_account(config).password_saved;
  ordered_json status = ordered_json::object();
  status["service_policy"] = to_json(facts->policy);
  status["running_job"] = running_job_value(request.state);
  status["watch_health"] =
      watch_health_of(config, request.state, tasks.get(), *facts, password_saved);
  return {200, std::move(status)};
}

RouteResult tasks_route(const RouteRequest& request) {
  return {200, {{"tasks", client_task_list(request.state, load_config().expert_mode)}}};
}

}  // namespace faehre::web
