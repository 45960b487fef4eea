#pragma once
// The JSON API's routes and the helpers they share: reading ids and values
// from a request, the booking payload, and the booked check job.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/booked_checks.h"
#include "core/config.h"
#include "core/timetable_store.h"
#include "web/request_handler.h"

namespace faehre::web {

inline constexpr const char* BOOKED_CHECK_LABEL = "Fahrpläne gebuchter Fahrten werden geprüft";
inline constexpr const char* JOB_NOT_FOUND = "Aufgabe nicht gefunden.";
inline constexpr const char* BOOKING_NOT_FOUND = "Die gebuchte Fahrt wurde nicht gefunden.";
inline constexpr const char* BOOKING_HARBORS_UNKNOWN =
    "Die Häfen dieser gebuchten Fahrt konnten nicht zugeordnet werden.";
inline constexpr const char* UNKNOWN_ERROR = "Unbekannter Fehler";
inline constexpr const char* FRONTEND_LOG_COMPONENT = "Kojenwacht-WebApp";
inline constexpr std::size_t FRONTEND_ERROR_MAX_CHARACTERS = 4000;
inline constexpr int SCHEDULE_CACHE_MINUTES = 10;

// ---- request values

// A whole number written in a path segment (an optional sign, then digits,
// within 64 bits); InvalidInput otherwise.
std::int64_t path_id(std::string_view segment);

// Whether a request value counts as "no": false, 0, null, "", [] or {}.
bool is_falsy(const nlohmann::ordered_json& value);

// The whole number under key: nothing when the key is missing or null;
// InvalidInput when the value is no whole number (integral numbers, digit
// texts and flags count). Values beyond int are held at its bounds, so the
// range rules of the core still speak.
std::optional<int> whole_number_value(const nlohmann::ordered_json& body, const std::string& key);

// The text under key; missing or null is empty, other values their JSON text.
std::string text_value(const nlohmann::ordered_json& body, const std::string& key);

// The first count code points of valid UTF-8.
std::string first_code_points(std::string_view text, std::size_t count);

// ---- payloads

// The greatest fetched_at among the sailings (text order); empty for none.
std::string newest_fetch_time(const std::vector<Sailing>& sailings);

// The document's text with its "bookings" value written as the active
// bookings within the history days, each with its stored timetable. The
// bookings are streamed: with hundreds of them, building them as a document
// first cost most of the answer's time.
// The text comes in parts: the kept bookings text is shared, not copied.
// compact: the bookings value as the state route's compact form writes it.
RouteResult with_booking_payload(const nlohmann::ordered_json& document, WebState& state,
                                 const AccountConfig& config, bool compact = false);

// The check task only, as the API lists it; a list without run-time details
// is kept in state for the next state document.
nlohmann::ordered_json client_task_list(WebState& state, bool include_runtime);

// The progress fields of a booked check job for one progress report.
nlohmann::ordered_json job_progress_values(const BookedCheckProgress& progress,
                                           double monotonic_now_seconds,
                                           std::chrono::system_clock::time_point now);

// ---- matchers for paths the segment patterns cannot describe

bool match_schedule_path(std::string_view path, std::map<std::string, std::string>& params);
bool match_job_path(std::string_view path, std::map<std::string, std::string>& params);
bool match_watch_path(std::string_view path, std::map<std::string, std::string>& params);

// ---- routes

RouteResult state_route(const RouteRequest& request);
RouteResult tasks_route(const RouteRequest& request);
RouteResult status_route(const RouteRequest& request);
RouteResult job_route(const RouteRequest& request);
RouteResult read_online_route(const RouteRequest& request);
RouteResult credentials_test_route(const RouteRequest& request);
RouteResult credentials_import_route(const RouteRequest& request);
RouteResult bookings_check_route(const RouteRequest& request);
RouteResult schedule_route(const RouteRequest& request);
RouteResult watch_toggle_route(const RouteRequest& request);
RouteResult task_install_route(const RouteRequest& request);
RouteResult settings_route(const RouteRequest& request);
RouteResult errors_log_route(const RouteRequest& request);
RouteResult error_report_route(const RouteRequest& request);
RouteResult credentials_reveal_route(const RouteRequest& request);
RouteResult watch_delete_route(const RouteRequest& request);
RouteResult task_delete_route(const RouteRequest& request);
RouteResult mail_settings_route(const RouteRequest& request);
RouteResult mail_settings_save_route(const RouteRequest& request);
RouteResult mail_test_route(const RouteRequest& request);
RouteResult channels_route(const RouteRequest& request);
RouteResult ntfy_save_route(const RouteRequest& request);
RouteResult webhook_save_route(const RouteRequest& request);
RouteResult ntfy_test_route(const RouteRequest& request);
RouteResult webhook_test_route(const RouteRequest& request);

}  // namespace faehre::web
