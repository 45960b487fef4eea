#pragma once
// What the simulated gateway knows: accounts with their bookings, a daily
// sailing pattern per direction (so every day has sailings), fixed timetables
// for single days, status changes and the failure controls.

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/hostile_answers.h"

namespace faehre::sim {

struct SimAccount {
  std::string name;
  std::string password;
  std::string client_number;
  // Booking objects as the gateway lists them; texts "@today" or "@today+N"
  // become ISO days when answered.
  nlohmann::ordered_json bookings = nlohmann::ordered_json::array();
};

struct SimSailing {
  std::string departure_time;  // HH:MM
  int duration_min = 0;
  std::string vessel;
  std::string vessel_name;
  std::string voyage_number;
  std::string status = "OK";
  std::string status_message;  // empty: the usual text of the status
  std::vector<int> weekdays;   // ISO weekdays 1 (Monday) to 7; empty: daily
};

struct SimRoute {
  std::string origin;
  std::string destination;
  std::vector<SimSailing> sailings;
};

// A sailing's status from the start, or once the given number of timetable
// requests has been answered.
struct StatusChange {
  std::string origin;
  std::string destination;
  std::string date;  // ISO day or "@today+N"
  std::string departure_time;
  std::string status;
  int after_requests = 0;
};

// Timetable requests of a day and direction answered with an error status;
// an empty origin, destination or date matches every one.
struct TimetableFailure {
  std::string origin;
  std::string destination;
  std::string date;  // ISO day or "@today+N"
  int status = 500;
  int times = -1;  // answers left; -1: every request
};

struct CannedAnswer {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
};

struct SimControls {
  bool refuse_sessions = false;
  bool refuse_logins = false;
  std::vector<std::string> refused_fields = {"password", "name"};
  bool numeric_session_ids = false;
  // Today's sailings whose departure has passed answer DEP.
  bool mark_departed = false;
  std::map<std::string, CannedAnswer> answers;              // path → fixed answer
  std::map<std::string, std::chrono::milliseconds> delays;  // path → hold time
  std::map<std::string, HostileMode> hostile;               // path → hostile answer
};

struct Scenario {
  std::vector<SimAccount> accounts;
  std::vector<SimRoute> routes;
  // "ORIGIN>DESTINATION@YYYY-MM-DD" → the "out" items of that day verbatim.
  std::map<std::string, nlohmann::ordered_json> timetables;
  std::vector<StatusChange> status_changes;
  SimControls controls;
};

Scenario parse_scenario(const nlohmann::ordered_json& document);
Scenario load_scenario(const std::filesystem::path& path);

// "@today", "@today+3", "@today-1" relative to the given local day; other
// texts unchanged.
std::string resolve_day(const std::string& text, std::chrono::sys_days today);
// Applies resolve_day to every text inside a JSON value.
nlohmann::ordered_json resolve_days(nlohmann::ordered_json value, std::chrono::sys_days today);

std::chrono::sys_days local_today();

// The usual German text the gateway shows for a status code.
std::string default_status_message(const std::string& status);

}  // namespace faehre::sim
