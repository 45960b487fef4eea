// Wished journeys, the background check task, and the errors the front-end
// reports or sends on.

#include "base/errors.h"
#include "core/account_credentials.h"
#include "core/booked_checks.h"
#include "core/maintenance.h"
#include "core/paths.h"
#include "platform/platform_words.h"
#include "support/error_report.h"
#include "support/logging.h"
#include "watch/availability_watches.h"
#include "watch/scheduled_tasks.h"
#include "web/api_routes.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

// In minutes, so 24 hours. Only task_install_route falls back to this; watch_toggle_route falls
// back to the configured interval.
constexpr int DEFAULT_TASK_INTERVAL = 1440;

// Whether the sailing lies on the day and in the direction of a stored booking.
bool on_booked_route_day(const ordered_json& sailing, const AccountConfig& config) {
  // A missing or null field becomes an empty string here, so an incomplete sailing is compared
  // like any other instead of throwing.
  const BookedRouteDay wanted{text_value(sailing, "travel_date"), text_value(sailing, "origin"),
                              text_value(sailing, "destination")};
  for (const BookedRouteDay& day : booked_route_days(config.booking_history_days)) {
    if (day == wanted) return true;
  }
  return false;
}

}  // namespace

// Looks up whether the sailing is wished now, lets an intent end the request early, and only then
// has toggle_availability_watch change anything. Without an intent, repeated calls are not stopped
// here.
RouteResult watch_toggle_route(const RouteRequest& request) {
  const AccountConfig config = load_config();
  ordered_json sailing = ordered_json::object();
  if (const auto it = request.body.find("sailing"); it != request.body.end() && !it->is_null()) {
    if (!it->is_object()) throw InvalidInput("Die Fahrt muss ein JSON-Objekt sein.");
    sailing = *it;
  }
  // With an intent, a repeated request (a double click, a second tab) can
  // never turn a wish into its opposite.
  std::string intent;
  if (const auto it = request.body.find("intent"); it != request.body.end() && !it->is_null()) {
    if (!it->is_string() || (*it != "wish" && *it != "unwish")) {
      throw InvalidInput("Die Absicht muss „wish“ oder „unwish“ sein.");
    }
    intent = it->get<std::string>();
  }
  const bool wished =
      active_watch_id_for_departure(request.state.installation_id, sailing).has_value();
  // An empty intent matches neither half and goes on to the toggle. A wish for a sailing already
  // wished ends here with status 200, not as an error.
  if ((intent == "wish" && wished) || (intent == "unwish" && !wished)) {
    return {200,
            {{"result", WatchToggleResult{"unchanged"}},
             {"message", wished ? "Diese Fahrt ist bereits eine Kojenwacht; nichts geändert."
                                : "Diese Fahrt ist keine Kojenwacht; nichts geändert."}}};
  }
  // Only a new wish has to match a booking. An existing one can be withdrawn even after its
  // booking has dropped out of the configured history.
  if (!wished && !text_value(sailing, "travel_date").empty() &&
      !on_booked_route_day(sailing, config)) {
    throw InvalidInput(
        "Für diesen Tag und diese Richtung ist keine gebuchte Fahrt gespeichert. Kojenwachten gibt "
        "es nur für Fahrten an Tagen Ihrer Buchungen.");
  }
  std::optional<int> interval = whole_number_value(request.body, "interval_minutes");
  // Zero counts as not given: an interval_minutes of 0 takes the configured interval, while 15 is
  // used as sent.
  if (!interval || *interval == 0) interval = config.watch_interval_minutes;
  const WatchToggleResult result =
      toggle_availability_watch(sailing, request.state.installation_id, *interval,
                                credential_username(config.booking_credential_target));
  return {200, {{"result", result}}};
}

// A non-numeric id throws InvalidInput before anything is deactivated. The id must already be in
// params, as match_watch_path puts it there, because at() throws when it is absent.
RouteResult watch_delete_route(const RouteRequest& request) {
  const std::int64_t id = path_id(request.params.at("id"));
  return {200, {{"deactivated", deactivate_availability_watches({id})}}};
}

RouteResult task_install_route(const RouteRequest& request) {
  std::optional<int> interval = whole_number_value(request.body, "interval_minutes");
  if (!interval || *interval == 0) interval = DEFAULT_TASK_INTERVAL;
  // A refused task leaves the configured interval as it was.
  install_client_watch_task(*interval);
  const AccountConfig config = load_config();
  // Only the interval is new. User names, history days and expert mode are handed back from the
  // config just loaded.
  save_account_settings(credential_username(config.schedule_credential_target), "",
                        credential_username(config.booking_credential_target), "",
                        config.booking_history_days, *interval, config.expert_mode, config);
  return {200, {{"tasks", client_task_list(request.state, false)}}};
}

RouteResult task_delete_route(const RouteRequest& request) {
  // The answer's deleted flag speaks for the current task name alone; the results for the legacy
  // names are dropped.
  const bool deleted = delete_project_task(CLIENT_TASK_NAME, true);
  for (const std::string& legacy : LEGACY_CLIENT_TASK_NAMES) delete_project_task(legacy, true);
  return {200, {{"deleted", deleted}, {"tasks", client_task_list(request.state, false)}}};
}

// Stores the message in the shared state, from which error_report_route takes the last error for
// its report.
RouteResult errors_log_route(const RouteRequest& request) {
  const auto it = request.body.find("message");
  std::string message = UNKNOWN_ERROR;
  // A missing, null, empty, zero or false message leaves UNKNOWN_ERROR in place. Cutting by code
  // points keeps a UTF-8 character from being split at the limit.
  if (it != request.body.end() && !is_falsy(*it)) {
    message = first_code_points(text_value(request.body, "message"), FRONTEND_ERROR_MAX_CHARACTERS);
  }
  request.state.set_last_error(message);
  log(message, "ERROR", FRONTEND_LOG_COMPONENT);
  return {200, {{"logged", true}}};
}

RouteResult error_report_route(const RouteRequest& request) {
  const IntegrityResult integrity = database_integrity(paths::RESERVATION_DB_PATH());
  const ordered_json diagnostics = {
      {"Datenbank fehlerfrei", integrity.ok},
      {"Journalmodus", integrity.journal_mode},
      {platform_words().tasks, client_task_list(request.state, false).size()}};
  const auto report = create_error_report(request.state.last_error(), "Kojenwacht WebApp",
                                          APP_VERSION, diagnostics);
  // The report must exist before the mail step, which takes it as its argument. Its path is
  // answered whatever attached says.
  const bool attached = prepare_error_email(report);
  return {200, {{"prepared", true}, {"attached", attached}, {"report", report.string()}}};
}

}  // namespace faehre::web
