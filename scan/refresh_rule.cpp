/*
 * Decides whether a stored route day should be fetched again, from its fetch time and the earliest
 * departure still ahead. The checks for coverage, sailings, a future departure and a readable
 * fetch time run in this order, and the first that fails returns with its reason. Only when all
 * pass are the interval and the next due time computed. A decision starts out as due, so an early
 * return means "fetch" unless it clears the flag.
 */
#include "scan/refresh_rule.h"

#include <algorithm>
#include <chrono>

#include "core/database.h"
#include "core/harbors.h"
#include "core/timetable_store.h"

namespace faehre {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr const char* NOTHING_STORED = "noch keine Fahrplandaten gespeichert";
constexpr const char* ALL_DEPARTED = "alle gespeicherten Abfahrten sind bereits vorbei";
constexpr const char* FETCH_UNKNOWN = "Abrufzeitpunkt der vorhandenen Daten ist unbekannt";
constexpr const char* SHARE_REACHED =
    "30 Prozent der Restzeit bis zur nächsten Abfahrt sind erreicht";
constexpr const char* WITHIN_SHARE = "vorhandene Daten liegen noch innerhalb der 30-Prozent-Frist";

}  // namespace

void to_json(nlohmann::ordered_json& j, const RefreshDecision& decision) {
  j = nlohmann::ordered_json{{"due", decision.due},
                             {"reason", decision.reason},
                             {"next_due_at", decision.next_due_at},
                             {"refresh_interval_seconds", decision.refresh_interval_seconds},
                             {"result_count", decision.result_count}};
  // The key is left out rather than written as null when no departure was determined.
  if (decision.next_departure) j["next_departure"] = *decision.next_departure;
}

RefreshDecision full_scan_refresh_decision(const std::string& travel_date,
                                           const std::string& origin,
                                           const std::string& destination,
                                           std::optional<TimePoint> current_time,
                                           const std::filesystem::path& db_path) {
  // Read once, so that the search for the next departure and the age of the data refer to the same
  // moment.
  const TimePoint now = current_time.value_or(system_clock().now());
  RefreshDecision decision;
  const auto coverage = coverage_info(travel_date, origin, destination, db_path);
  if (!coverage) {
    decision.reason = NOTHING_STORED;
    return decision;
  }
  const auto sailings = get_sailings(travel_date, origin, destination, db_path, now);
  if (sailings.empty()) {
    decision.reason = NOTHING_STORED;
    return decision;
  }
  decision.result_count = static_cast<std::int64_t>(sailings.size());

  std::optional<TimePoint> next_departure;
  if (const auto day = parse_iso_day(travel_date)) {
    // Departure times carry no offset; they are local.
    const seconds offset = utc_offset_at(now);
    for (const auto& sailing : sailings) {
      const auto clock = _clock_parts(sailing.departure_time);
      if (!clock) continue;
      const TimePoint departure = TimePoint(std::chrono::sys_days(*day)) +
                                  std::chrono::hours(clock->first) +
                                  std::chrono::minutes(clock->second) - offset;
      // A sailing that leaves exactly now counts as departed. Keeping the minimum makes the order
      // of the sailings irrelevant.
      if (departure > now && (!next_departure || departure < *next_departure)) {
        next_departure = departure;
      }
    }
  }
  if (!next_departure) {
    // The one early return that clears the flag: with no departure ahead there is no span to take
    // a share of.
    decision.due = false;
    decision.reason = ALL_DEPARTED;
    return decision;
  }

  const auto fetched = parse_iso_timestamp(coverage->fetched_at);
  if (!fetched) {
    // due keeps its initial true, since the age of the data cannot be judged.
    decision.reason = FETCH_UNKNOWN;
    return decision;
  }
  const TimePoint fetch = fetched->moment;
  // A fetch time ahead of the clock is replaced by now, so the span never falls below the time
  // left until the departure.
  const auto remaining = std::max(*next_departure - std::min(fetch, now), TimePoint::duration{0});
  // Integer arithmetic keeps the edge exact: 10 hours give exactly 3.
  const auto interval = remaining * 3 / 10;
  const auto age = std::max(now - fetch, TimePoint::duration{0});
  // Fetched at 08:00 for a departure at 18:00, the data have an interval of 3 hours: at 10:59 they
  // are not due, at 11:00 they are.
  decision.due = age >= interval;
  decision.reason = decision.due ? SHARE_REACHED : WITHIN_SHARE;
  decision.next_departure = format_local_iso(*next_departure);
  // Counted from the fetch, not from now, so for data that are already due this time is not in the
  // future.
  decision.next_due_at = format_local_iso(fetch + interval);
  decision.refresh_interval_seconds = duration_cast<seconds>(interval).count();
  return decision;
}

}  // namespace faehre
