/*
 * Turns the JSON description of a simulated gateway into a Scenario and resolves relative day
 * texts. load_scenario reads a file and hands the document to parse_scenario. Single fields mostly
 * go through the small readers, which replace a missing or wrongly typed value by a fallback;
 * weekdays, refused fields, hostile modes and delays are converted directly and throw on a wrong
 * type. parse_scenario copies day texts as given and does not call resolve_day or resolve_days
 * itself.
 */
#include "sim/gateway_scenario.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/timestamps.h"
#include "core/harbors.h"

namespace faehre::sim {
namespace {

using nlohmann::ordered_json;

// find gives end() on a JSON value that is no object, so such an item yields the fallback instead
// of an error.
std::string text_of(const ordered_json& object, const char* key, const std::string& fallback = "") {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A fraction such as 1.5 is no integer here and gives the fallback; it is not truncated.
int int_of(const ordered_json& object, const char* key, int fallback = 0) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

bool bool_of(const ordered_json& object, const char* key, bool fallback = false) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

CannedAnswer canned_of(const ordered_json& item) {
  CannedAnswer answer;
  answer.status = int_of(item, "status", 200);
  answer.content_type = text_of(item, "content_type", answer.content_type);
  const auto body = item.find("body");
  // A string is taken without JSON quotes, which allows bodies that are not JSON; other values are
  // serialised. Without the key the default body stays.
  if (body != item.end()) answer.body = body->is_string() ? body->get<std::string>() : body->dump();
  return answer;
}

}  // namespace

std::chrono::sys_days local_today() { return local_day(system_clock().now()); }

// Accepts "@today" alone or with a signed number of days; other texts come back unchanged. With
// 2024-02-28 as today, "@today+2" gives 2024-03-01.
std::string resolve_day(const std::string& text, std::chrono::sys_days today) {
  static const std::string prefix = "@today";
  if (text.rfind(prefix, 0) != 0) return text;
  const std::string offset = text.substr(prefix.size());
  int days = 0;
  if (!offset.empty()) {
    std::size_t used = 0;
    try {
      days = std::stoi(offset, &used);
    } catch (const std::exception&) {
      return text;
    }
    // stoi stops at the first foreign character and also takes unsigned numbers. Checking used and
    // the sign leaves "@today+3x" and "@today3" as they are.
    if (used != offset.size() || (offset[0] != '+' && offset[0] != '-')) return text;
  }
  return iso_day(std::chrono::year_month_day(today + std::chrono::days(days)));
}

// Works on its own copy and descends through arrays and objects. Only values are replaced; object
// keys keep their text.
ordered_json resolve_days(ordered_json value, std::chrono::sys_days today) {
  if (value.is_string()) return resolve_day(value.get<std::string>(), today);
  if (value.is_structured()) {
    for (auto& item : value) item = resolve_days(item, today);
  }
  return value;
}

std::string default_status_message(const std::string& status) {
  if (status == "OK") return "Plätze frei";
  if (status == "DEP30") return "Fahrzeugdeck ausgebucht";
  if (status == "OVB") return "Überbucht";
  if (status == "DEP") return "Abgefahren";
  return "";
}

Scenario parse_scenario(const ordered_json& doc) {
  if (!doc.is_object()) throw std::invalid_argument("scenario must be a JSON object");
  Scenario s;
  for (const auto& a : doc.value("accounts", ordered_json::array())) {
    SimAccount account{text_of(a, "name"), text_of(a, "password"), text_of(a, "client_number")};
    if (a.contains("bookings")) account.bookings = a["bookings"];
    s.accounts.push_back(std::move(account));
  }
  for (const auto& r : doc.value("routes", ordered_json::array())) {
    SimRoute route{text_of(r, "origin"), text_of(r, "destination"), {}};
    for (const auto& x : r.value("sailings", ordered_json::array())) {
      SimSailing sailing;
      sailing.departure_time = text_of(x, "departure_time");
      // A sailing without its own duration takes the one of its route, and 0 if that has none
      // either.
      sailing.duration_min = int_of(x, "duration_min", int_of(r, "duration_min"));
      sailing.vessel = text_of(x, "vessel");
      sailing.vessel_name = text_of(x, "vessel_name");
      sailing.voyage_number = text_of(x, "voyage_number");
      sailing.status = text_of(x, "status", "OK");
      sailing.status_message = text_of(x, "status_message");
      if (x.contains("weekdays")) sailing.weekdays = x["weekdays"].get<std::vector<int>>();
      route.sailings.push_back(std::move(sailing));
    }
    s.routes.push_back(std::move(route));
  }
  if (doc.contains("timetables")) {
    // The values are stored as raw JSON under their key, with no check of their form here.
    for (const auto& item : doc["timetables"].items()) s.timetables[item.key()] = item.value();
  }
  for (const auto& c : doc.value("status_changes", ordered_json::array())) {
    s.status_changes.push_back({text_of(c, "origin"), text_of(c, "destination"), text_of(c, "date"),
                                text_of(c, "departure_time"), text_of(c, "status"),
                                int_of(c, "after_requests")});
  }
  // The empty object as default lets a scenario without controls run through the same lines, with
  // the flags false and the maps empty.
  const ordered_json controls = doc.value("controls", ordered_json::object());
  s.controls.refuse_sessions = bool_of(controls, "refuse_sessions");
  s.controls.refuse_logins = bool_of(controls, "refuse_logins");
  if (controls.contains("refused_fields")) {
    s.controls.refused_fields = controls["refused_fields"].get<std::vector<std::string>>();
  }
  s.controls.numeric_session_ids = bool_of(controls, "numeric_session_ids");
  s.controls.mark_departed = bool_of(controls, "mark_departed");
  const ordered_json answers = controls.value("answers", ordered_json::object());
  for (const auto& item : answers.items()) {
    s.controls.answers[item.key()] = canned_of(item.value());
  }
  // "hostile": {"/client/login": "endless", ...}
  const ordered_json hostile = controls.value("hostile", ordered_json::object());
  for (const auto& item : hostile.items()) {
    s.controls.hostile[item.key()] = parse_hostile_mode(item.value().get<std::string>());
  }
  const ordered_json delays = controls.value("delays_ms", ordered_json::object());
  for (const auto& item : delays.items()) {
    s.controls.delays[item.key()] = std::chrono::milliseconds(item.value().get<int>());
  }
  return s;
}

Scenario load_scenario(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored, without newline translation on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read scenario " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // Malformed JSON throws from parse and reaches the caller.
  return parse_scenario(ordered_json::parse(text.str()));
}

}  // namespace faehre::sim
