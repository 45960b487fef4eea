#pragma once
// The stored timetable of each day and direction with its change history, the
// observation batches of every gateway answer and the coverage of fetched days.
// Works on either database file; every operation initialises the file first
// and runs in its own connection scope.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/timestamps.h"
#include "core/gateway_endpoints.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/timetable_row.h"

namespace faehre {

// One row of `sailings`.
struct Sailing {
  std::int64_t id = 0;
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string departure_time;
  std::string arrival_time;
  std::int64_t duration_min = 0;
  std::string vessel_code;
  std::string vessel_name;
  std::string voyage_number;
  std::string status_code;
  std::string status;
  std::string last_changed_at;
  std::string change_summary;
  std::string fetched_at;
  std::string source;
};

// The one table of a sailing's fields: key (= column name) and member, in the
// order of the JSON record. Readers, the column list and the JSON follow it.
template <class F>
constexpr void for_each_sailing_field(F&& f) {
  f("id", &Sailing::id);
  f("travel_date", &Sailing::travel_date);
  f("origin", &Sailing::origin);
  f("destination", &Sailing::destination);
  f("departure_time", &Sailing::departure_time);
  f("arrival_time", &Sailing::arrival_time);
  f("duration_min", &Sailing::duration_min);
  f("vessel_code", &Sailing::vessel_code);
  f("vessel_name", &Sailing::vessel_name);
  f("voyage_number", &Sailing::voyage_number);
  f("status_code", &Sailing::status_code);
  f("status", &Sailing::status);
  f("last_changed_at", &Sailing::last_changed_at);
  f("change_summary", &Sailing::change_summary);
  f("fetched_at", &Sailing::fetched_at);
  f("source", &Sailing::source);
}

// Calls f(key, value) for every field in the order of the JSON record.
template <class F>
void visit_sailing_fields(const Sailing& s, F&& f) {
  for_each_sailing_field([&](const char* key, auto member) { f(key, s.*member); });
}

// "id, travel_date, …, source": every column of `sailings` in record order.
const std::string& sailing_columns_sql();

namespace sqlite {
class Row;
}
// A `sailings` row read with all its columns.
Sailing sailing_from_row(const sqlite::Row& row);

// One row of `sailing_changes`.
struct SailingChange {
  std::int64_t id = 0;
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string departure_time;
  std::string voyage_number;
  std::string change_type;  // "added", "changed" or "removed"
  std::string old_status_code;
  std::string new_status_code;
  std::string summary;
  std::string changed_at;
};

// One row of `timetable_coverage`: the last fetch of a day and direction.
struct TimetableCoverage {
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string fetched_at;
  std::int64_t result_count = 0;
  std::string source;
};

// One row of `sailing_observations`, as received.
struct SailingObservation {
  std::int64_t id = 0;
  std::int64_t batch_id = 0;
  std::string observed_at;
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::string departure_time;
  std::string arrival_time;
  std::int64_t duration_min = 0;
  std::string vessel_code;
  std::string vessel_name;
  std::string voyage_number;
  std::string status_code;
  std::string status;
  std::string source;
};

// One row of `sailing_observation_batches` with its observed sailings.
struct ObservationBatch {
  std::int64_t id = 0;
  std::string observed_at;
  std::string travel_date;
  std::string origin;
  std::string destination;
  std::int64_t result_count = 0;
  std::string source;
  std::int64_t legacy_snapshot = 0;
  std::vector<SailingObservation> rows;
};

void to_json(nlohmann::ordered_json& j, const Sailing& sailing);
void to_json(nlohmann::ordered_json& j, const SailingChange& change);
void to_json(nlohmann::ordered_json& j, const TimetableCoverage& coverage);
void to_json(nlohmann::ordered_json& j, const SailingObservation& observation);
void to_json(nlohmann::ordered_json& j, const ObservationBatch& batch);

inline constexpr const char* DEPARTED_SUMMARY = "Lokal als abgefahren markiert";

// Replaces the stored timetable of the day and direction by rows, in one
// transaction: an observation batch, change rows against the previous answer
// (none for the first answer of a day and direction) and the coverage. rows is
// a JSON array of records with the keys of GatewayTimetableRow (`vessel`
// standing in for a missing `vessel_code`). Returns the number of rows. `now`
// is the fetch time; the current time when not given.
std::size_t save_timetable(const std::string& travel_date, const std::string& origin,
                           const std::string& destination, const nlohmann::ordered_json& rows,
                           const std::string& source = SOURCE_URL(),
                           const std::filesystem::path& db_path = paths::DB_PATH(),
                           std::optional<TimePoint> now = std::nullopt);
std::size_t save_timetable(const std::string& travel_date, const std::string& origin,
                           const std::string& destination,
                           const std::vector<GatewayTimetableRow>& rows,
                           const std::string& source = SOURCE_URL(),
                           const std::filesystem::path& db_path = paths::DB_PATH(),
                           std::optional<TimePoint> now = std::nullopt);

// Marks every not yet departed sailing whose departure lies in the past by the
// local clock as "DEP"; returns how many were marked.
int mark_departed_sailings(const std::filesystem::path& db_path = paths::DB_PATH(),
                           std::optional<TimePoint> current_time = std::nullopt);

// The day's and direction's sailings in departure order (7:05 before 10:00),
// after marking departed sailings.
std::vector<Sailing> get_sailings(const std::string& travel_date, const std::string& origin,
                                  const std::string& destination,
                                  const std::filesystem::path& db_path = paths::DB_PATH(),
                                  std::optional<TimePoint> current_time = std::nullopt);

// get_sailings for several route days (date, origin, destination) at once:
// one connection and one departed marking, results in the order asked.
struct RouteDayQuery {
  std::string travel_date;
  std::string origin;
  std::string destination;
};
std::vector<std::vector<Sailing>> get_sailings_of_route_days(
    const std::vector<RouteDayQuery>& route_days,
    const std::filesystem::path& db_path = paths::DB_PATH(),
    std::optional<TimePoint> current_time = std::nullopt);

// Newest first; a limit below 1 still yields one row.
std::vector<SailingChange> get_sailing_changes(
    std::optional<int> limit = std::nullopt,
    const std::filesystem::path& db_path = paths::DB_PATH());

bool has_coverage(const std::string& travel_date, const std::string& origin,
                  const std::string& destination,
                  const std::filesystem::path& db_path = paths::DB_PATH());

std::optional<TimetableCoverage> coverage_info(
    const std::string& travel_date, const std::string& origin, const std::string& destination,
    const std::filesystem::path& db_path = paths::DB_PATH());

// Whether the last fetch is at most max_age_hours old; a fetch time without
// offset counts as local time, an unreadable one as not fresh.
bool coverage_is_fresh(const std::string& travel_date, const std::string& origin,
                       const std::string& destination, double max_age_hours = 3.0,
                       const std::filesystem::path& db_path = paths::DB_PATH(),
                       std::optional<TimePoint> current_time = std::nullopt);

// The observation batches of the given days (of each text its first ten
// characters; empty ones ignored) in observation order, each with its rows.
// Without any day the file is not opened.
std::vector<ObservationBatch> sailing_observation_timeline(
    const std::vector<std::string>& travel_dates,
    const std::filesystem::path& db_path = paths::EXPLORER_DB_PATH());
std::vector<ObservationBatch> sailing_observation_timeline(
    const std::vector<Day>& travel_dates,
    const std::filesystem::path& db_path = paths::EXPLORER_DB_PATH());

namespace detail {
// The candidate read of the departed marking; exposed so a test can check that
// it stays on the index of not yet departed sailings.
extern const char* const PENDING_DEPARTURES_SQL;
}  // namespace detail

}  // namespace faehre
