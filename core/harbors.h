#pragma once
// The operator's harbours, routes, status codes and watch intervals, and the
// parsing and display rules for clock times, dates and route texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faehre {

struct Harbor {
  const char* code;
  const char* name;
};

// Code → display name, in table order.
extern const std::vector<Harbor> HARBORS;

using Direction = std::pair<std::string, std::string>;  // (origin code, destination code)

// The six served pairs; each is served in both directions.
extern const std::vector<Direction> ROUTE_PAIRS;

// The twelve directions: each pair as listed, then its reverse.
const std::vector<Direction>& all_directions();
bool is_served_direction(std::string_view origin, std::string_view destination);

// Name of a harbour code, or nothing for an unknown code.
std::optional<std::string> harbor_name(std::string_view code);

struct StatusLabel {
  const char* code;
  const char* label;
  const char* compact;
};
extern const std::vector<StatusLabel> STATUS_LABELS;
// The STATUS_LABELS label of an exact code, or nothing.
std::optional<std::string> status_label(std::string_view code);

inline const std::vector<int> ALLOWED_WATCH_INTERVALS = {1440, 720, 360, 180, 120, 60, 30, 20, 10};
std::string interval_label(int minutes);
// How often a check runs, as a person says it: "täglich", "stündlich", "alle 10 Minuten".
std::string trigger_text(int minutes);

std::string route_label(std::string_view origin, std::string_view destination);

std::optional<std::pair<int, int>> _clock_parts(std::string_view text);
std::optional<int> clock_minutes(std::string_view text);
std::string display_clock(std::string_view text);

using Day = std::chrono::year_month_day;
std::string iso_day(const Day& day);
// Reads exactly YYYY-MM-DD naming a real day.
std::optional<Day> parse_iso_day(std::string_view text);

std::string display_weekday_date(const Day& day);
std::string display_weekday_date(std::string_view text);

// DD.MM.YYYY um HH:MM Uhr in local time; unreadable text comes back unchanged.
std::string display_query_timestamp(std::string_view text);
std::string display_query_timestamp(std::chrono::system_clock::time_point moment);

Day parse_display_date(const Day& day);
Day parse_display_date(std::string_view text);

std::string compact_booking_status(std::string_view status_code, std::string_view status = "");
std::string display_status(std::string_view value);
std::string display_change_summary(std::string_view value);

Direction parse_route(std::string_view text);

std::string _normalize_port(std::string_view name);
std::string harbor_code_from_name(std::string_view name);

}  // namespace faehre
