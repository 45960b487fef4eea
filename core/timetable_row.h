#pragma once
// One sailing as the booking gateway reports it for a requested route day.

#include <nlohmann/json.hpp>
#include <string>

namespace faehre {

struct GatewayTimetableRow {
  std::string date;
  std::string origin;
  std::string destination;
  std::string departure_time;
  std::string arrival_time;
  int duration_min = 0;
  std::string vessel_code;
  std::string vessel_name;
  std::string voyage_number;
  std::string status_code;
  std::string status;
};

inline void to_json(nlohmann::ordered_json& j, const GatewayTimetableRow& row) {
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

}  // namespace faehre
