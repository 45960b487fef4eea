#pragma once
// One sailing as the gateway's timetable answer reports it: what the gateway
// client produces and the timetable store takes in.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace faehre {

struct GatewayTimetableRow {
  std::string date;  // requested day, ISO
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

void to_json(nlohmann::ordered_json& j, const GatewayTimetableRow& row);
// Missing keys keep their defaults.
void from_json(const nlohmann::ordered_json& j, GatewayTimetableRow& row);

}  // namespace faehre
