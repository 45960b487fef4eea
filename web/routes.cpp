/*
 * Holds the table that RequestHandler::run_route() searches from the top, comparing the method
 * first and then the path. The function of the entry found gets the parsed request and returns a
 * status with JSON.
 */
#include "web/routes.h"

#include "core/paths.h"
#include "web/api_routes.h"

namespace faehre::web {

// RouteCheck::none on a POST or DELETE leaves no check out, since do_guarded() has run them before
// the table is searched. On a GET it means that the route answers whatever the Origin says, so a
// new GET has to name RouteCheck::origin to be checked.
std::vector<Route> api_routes() {
  // Where a matcher stands at the end of an entry, it alone decides, and changing the pattern
  // there does not change which paths fit.
  return {
      {"GET", "/api/health", RouteCheck::none, &health_route},
      {"GET", "/api/state", RouteCheck::origin, &state_route},
      {"GET", "/api/tasks", RouteCheck::origin, &tasks_route},
      {"GET", "/api/status", RouteCheck::origin, &status_route},
      {"GET", "/api/jobs/{id}", RouteCheck::none, &job_route, &match_job_path},
      {"POST", "/api/bookings/read-online", RouteCheck::none, &read_online_route},
      {"POST", "/api/credentials/test", RouteCheck::none, &credentials_test_route},
      {"POST", "/api/credentials/import", RouteCheck::none, &credentials_import_route},
      {"POST", "/api/bookings/check", RouteCheck::none, &bookings_check_route},
      {"POST", "/api/bookings/{id}/schedule", RouteCheck::none, &schedule_route,
       &match_schedule_path},
      {"POST", "/api/watches", RouteCheck::none, &watch_toggle_route},
      {"POST", "/api/tasks/install", RouteCheck::none, &task_install_route},
      {"POST", "/api/settings", RouteCheck::none, &settings_route},
      {"POST", "/api/errors/log", RouteCheck::none, &errors_log_route},
      {"POST", "/api/error-report", RouteCheck::none, &error_report_route},
      {"POST", "/api/credentials/reveal", RouteCheck::none, &credentials_reveal_route},
      {"DELETE", "/api/watches/{id}", RouteCheck::none, &watch_delete_route, &match_watch_path},
      {"DELETE", "/api/tasks/client", RouteCheck::none, &task_delete_route},
      {"GET", "/api/mail", RouteCheck::origin, &mail_settings_route},
      {"POST", "/api/mail", RouteCheck::none, &mail_settings_save_route},
      {"POST", "/api/mail/test", RouteCheck::none, &mail_test_route},
      {"GET", "/api/channels", RouteCheck::origin, &channels_route},
      {"POST", "/api/channels/ntfy", RouteCheck::none, &ntfy_save_route},
      {"POST", "/api/channels/webhook", RouteCheck::none, &webhook_save_route},
      {"POST", "/api/channels/ntfy/test", RouteCheck::none, &ntfy_test_route},
      {"POST", "/api/channels/webhook/test", RouteCheck::none, &webhook_test_route},
  };
}

// Reads neither the request nor the state, so it answers whenever requests are routed at all.
RouteResult health_route(const RouteRequest&) {
  return {200, {{"ok", true}, {"version", APP_VERSION}}};
}

}  // namespace faehre::web
