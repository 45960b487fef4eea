/*
 * Turns a JSON answer of uncertain shape into a flat list of journeys without duplicates.
 * parse_online_booking_payload picks its starting nodes by known root names, then walks them with
 * a stack of Visit entries that hand booking number and trip position down to nested nodes. At
 * each object _first_value looks up a field under several spellings, and _iso_date decides whether
 * the object counts as a journey at all. Harbor names and times are normalised before the
 * duplicate check, so differently written copies of one journey collapse into the first one met.
 */
#include "core/booking_payload.h"

#include <regex>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/harbors.h"
#include "core/text.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// If several of these names are present, all of them are walked, in this order; members beside
// them are then left out of the walk.
const std::vector<std::string> ROOT_KEYS = {"booking_list", "userBookingData", "bookings",
                                            "bookingData", "reservations"};
// In this and the following key lists the order is a priority: the first usable entry wins. With
// both "bookingNo" and "number" in one object, "number" is ignored.
const std::vector<std::string> BOOKING_NUMBER_KEYS = {"booking_number", "bookingNumber",
                                                      "booking_no", "bookingNo", "number"};
const std::vector<std::string> DATE_KEYS = {"date", "departure_date", "departureDate",
                                            "travel_date", "travelDate"};
const std::vector<std::string> ORIGIN_KEYS = {"departure_harbor_name",
                                              "departureHarborName",
                                              "departure_harbor",
                                              "departureHarbor",
                                              "origin",
                                              "from"};
const std::vector<std::string> DESTINATION_KEYS = {"arrival_harbor_name", "arrivalHarborName",
                                                   "arrival_harbor",      "arrivalHarbor",
                                                   "destination",         "to"};
const std::vector<std::string> TIME_KEYS = {"departure_time", "departureTime", "time",
                                            "start_time"};
const std::vector<std::string> STATUS_KEYS = {"status_message", "statusMessage", "status", "state"};

// A name that harbor_name does not resolve is kept as it came, so an unlisted harbor does not cost
// the journey its origin or destination.
std::string harbor_as_name(const std::string& value) { return harbor_name(value).value_or(value); }

// Text of a scalar the way the gateway's values were always read: numbers in
// their JSON form, truth values as True/False.
std::string scalar_text(const ordered_json& value) {
  // Strings are taken directly because dump() would wrap them in quotes.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// One pending visit: a node with the booking number and trip index it inherits.
struct Visit {
  // Points into the payload, which must stay alive and unchanged during the walk.
  const ordered_json* node;
  std::string booking_number;
  int trip_index;  // -1: none
};

}  // namespace

ordered_json to_json(const ParsedOnlineJourney& j) {
  return {{"booking_number", j.booking_number},
          {"departure_date", j.departure_date},
          {"departure_time", j.departure_time},
          {"origin_name", j.origin_name},
          {"destination_name", j.destination_name},
          {"status", j.status},
          {"is_return", j.is_return}};
}

std::string _iso_date(std::string_view input) {
  static const std::regex german(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})$)");
  static const std::regex iso(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)");
  static const std::regex short_year(R"(^(\d{1,2})\.(\d{1,2})\.(\d{2})$)");
  const std::string text = trim(input);
  std::smatch m;
  // Matching digits are not yet a date: ok() rejects days such as 31.02.2024, which then give
  // empty text.
  auto make = [](int y, int mo, int d) -> std::string {
    Day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
            std::chrono::day{static_cast<unsigned>(d)}};
    return day.ok() ? iso_day(day) : "";
  };
  if (std::regex_match(text, m, german)) {
    // The groups are passed in reverse because this form starts with the day: "1.5.2024" calls
    // make(2024, 5, 1).
    std::string day = make(std::stoi(m[3]), std::stoi(m[2]), std::stoi(m[1]));
    if (!day.empty()) return day;
  }
  if (std::regex_match(text, m, iso)) {
    std::string day = make(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
    if (!day.empty()) return day;
  }
  if (std::regex_match(text, m, short_year)) {
    const int yy = std::stoi(m[3]);
    return make(yy <= 68 ? 2000 + yy : 1900 + yy, std::stoi(m[2]), std::stoi(m[1]));
  }
  return "";
}

std::string _first_value(const ordered_json& record, const std::vector<std::string>& keys) {
  if (!record.is_object()) return "";
  for (const auto& key : keys) {
    auto it = record.find(key);
    // Null and container values are passed over, so a later spelling in the list still gets its
    // chance.
    if (it == record.end() || it->is_null() || it->is_object() || it->is_array()) continue;
    // Emptiness is tested before trimming: a string of blanks ends the search and comes back as
    // empty text.
    if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
    return trim(scalar_text(*it));
  }
  return "";
}

std::string online_departure_time(std::string_view text) {
  static const std::regex clock(R"(^\s*(\d{1,2}):(\d{2})\s*$)");
  const std::string value(text);
  std::smatch m;
  if (!std::regex_match(value, m, clock)) return trim(text);
  const int hour = std::stoi(m[1]);
  int minute = std::stoi(m[2]);
  // "14:31" becomes "14:30" and "14:36" becomes "14:35". A remainder of 1 means the minute is at
  // least 1, so the result cannot go negative.
  if (minute % 5 == 1) minute -= 1;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", hour, minute);
  return buffer;
}

std::vector<ParsedOnlineJourney> parse_online_booking_payload(const ordered_json& payload) {
  std::vector<ParsedOnlineJourney> journeys;
  // Identity is number, day, time, origin and destination. Status and return flag are not part of
  // it, so a repeat that differs only there is dropped and the first one stays.
  std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;

  // Depth-first in document order with an explicit stack, so that deeply
  // nested answers cannot exhaust the call stack.
  std::vector<Visit> stack;
  std::vector<const ordered_json*> roots;
  if (payload.is_object()) {
    for (const auto& key : ROOT_KEYS) {
      auto it = payload.find(key);
      if (it != payload.end()) roots.push_back(&*it);
    }
  }
  // With no known root name, or with an array at the top, the whole payload is walked.
  if (roots.empty()) roots.push_back(&payload);
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, "", -1});

  while (!stack.empty()) {
    // The entry is moved out first, since pop_back destroys it and later pushes may reallocate the
    // stack.
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const ordered_json& node = *visit.node;
    if (node.is_array()) {
      // Array elements inherit the array's own context unchanged; reverse pushing makes the first
      // element the next one popped.
      for (auto it = node.rbegin(); it != node.rend(); ++it) {
        stack.push_back({&*it, visit.booking_number, visit.trip_index});
      }
      continue;
    }
    if (!node.is_object()) continue;

    std::string booking_number = _first_value(node, BOOKING_NUMBER_KEYS);
    // An object's own number replaces the inherited one for itself and everything below it.
    if (booking_number.empty()) booking_number = visit.booking_number;

    if (!node.empty()) {
      const std::string date_text = _first_value(node, DATE_KEYS);
      // Only the first ten characters: a date followed by a time still reads.
      std::size_t cut = 0;
      // Counts characters, not bytes: each round takes one lead byte plus its UTF-8 continuation
      // bytes (10xxxxxx), so no character is split. "2024-05-01T08:00" is cut to "2024-05-01".
      for (std::size_t count = 0; cut < date_text.size() && count < 10; ++count) {
        cut += 1;
        while (cut < date_text.size() &&
               (static_cast<unsigned char>(date_text[cut]) & 0xC0) == 0x80) {
          ++cut;
        }
      }
      const std::string day = _iso_date(std::string_view(date_text).substr(0, cut));
      // Without a readable date the object yields no journey, but its members are still walked
      // below.
      if (!day.empty()) {
        const std::string origin = harbor_as_name(_first_value(node, ORIGIN_KEYS));
        const std::string destination = harbor_as_name(_first_value(node, DESTINATION_KEYS));
        const std::string time = online_departure_time(_first_value(node, TIME_KEYS));
        // Position 0 is the outward trip and any later one a return; -1, outside any trips, also
        // counts as outward.
        const bool is_return = visit.trip_index > 0;
        std::string status = _first_value(node, STATUS_KEYS);
        if (status.empty()) status = is_return ? "Gebucht (online, Rückfahrt)" : "Gebucht (online)";
        if (!origin.empty() && !destination.empty() &&
            seen.emplace(booking_number, day, time, origin, destination).second) {
          journeys.push_back(
              {booking_number, day, time, origin, destination, status, is_return ? "1" : "0"});
        }
      }
    }

    // Pushed in reverse so that trips come first, then the other members in order.
    std::vector<Visit> children;
    auto trips = node.find("trips");
    if (trips != node.end() && (trips->is_object() || trips->is_array())) {
      int index = 0;
      // Numbering restarts at 0 for each "trips" member, so nested trips do not continue an outer
      // count.
      for (const auto& trip : *trips) children.push_back({&trip, booking_number, index++});
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it.key() == "trips") continue;
      // Other members keep the current trip index, so a journey nested deeper inside the second
      // trip is still marked as a return.
      children.push_back({&it.value(), booking_number, visit.trip_index});
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return journeys;
}

}  // namespace faehre
