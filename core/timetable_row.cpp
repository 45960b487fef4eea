/*
 * Converts a timetable row to a JSON object and back through the hooks nlohmann::json finds by
 * argument-dependent lookup. Both directions spell the same keys; one renamed on one side only
 * would read back as its default, without an error.
 */
#include "core/timetable_row.h"

#include <nlohmann/json.hpp>

namespace faehre {

void to_json(nlohmann::ordered_json& j, const GatewayTimetableRow& row) {
  // ordered_json keeps insertion order, so this list fixes the key order of the output.
  j = nlohmann::ordered_json{{"date", row.date},
                             {"origin", row.origin},
                             {"destination", row.destination},
                             {"departure_time", row.departure_time},
                             {"arrival_time", row.arrival_time},
                             {"duration_min", row.duration_min},
                             {"vessel_code", row.vessel_code},
                             {"vessel_name", row.vessel_name},
                             {"voyage_number", row.voyage_number},
                             {"status_code", row.status_code},
                             {"status", row.status}};
}

void from_json(const nlohmann::ordered_json& j, GatewayTimetableRow& row) {
  // Absent keys take a fresh row's defaults, not what the caller's row held before.
  GatewayTimetableRow out;
  out.date = j.value("date", out.date);
  out.origin = j.value("origin", out.origin);
  out.destination = j.value("destination", out.destination);
  out.departure_time = j.value("departure_time", out.departure_time);
  out.arrival_time = j.value("arrival_time", out.arrival_time);
  out.duration_min = j.value("duration_min", out.duration_min);
  out.vessel_code = j.value("vessel_code", out.vessel_code);
  out.vessel_name = j.value("vessel_name", out.vessel_name);
  out.voyage_number = j.value("voyage_number", out.voyage_number);
  out.status_code = j.value("status_code", out.status_code);
  out.status = j.value("status", out.status);
  // Assigned last because value() throws if j is no object or a present value does not convert;
  // row then stays unchanged.
  row = std::move(out);
}

}  // namespace faehre
