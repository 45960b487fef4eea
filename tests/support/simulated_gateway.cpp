/*
 * Runs a gateway simulator inside the test process and directs the application to it through two
 * environment variables. The earlier values are saved at construction and put back at destruction,
 * so nested objects must end in reverse order.
 */
#include "tests/support/simulated_gateway.h"

#include <stdlib.h>

namespace faehre::testing {
namespace {

// Copies the value, because a later setenv may invalidate the pointer. An unset variable stays
// distinct from an empty one, and restore_env uses that difference.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

// One account with a booking out and back, and one route with three departures. The route covers
// only DEDAG to DEWYK, not the way back.
sim::Scenario small_scenario() {
  sim::Scenario s;
  sim::SimAccount account{TEST_USER, TEST_PASSWORD, TEST_CLIENT_NUMBER, {}};
  account.bookings = nlohmann::ordered_json::parse(R"([
    {"booking_number": "B-4711", "trips": {
      "0": {"date": "@today+3", "departure_time": "10:31", "departure_harbor": "DEDAG",
            "arrival_harbor": "DEWYK"},
      "1": {"date": "@today+5", "departure_time": "16:01", "departure_harbor": "DEWYK",
            "arrival_harbor": "DEDAG"}}}
  ])");
  s.accounts.push_back(std::move(account));
  s.routes.push_back({"DEDAG",
                      "DEWYK",
                      {{"07:30", 50, "UWE", "Uthlande", "1021", "OK", "", {}},
                       {"10:30", 50, "SHO", "Schleswig-Holstein", "1025", "DEP30", "", {}},
                       {"13:30", 50, "UWE", "Uthlande", "1029", "OK", "", {6, 7}}}});
  return s;
}

SimulatedGateway::SimulatedGateway(sim::Scenario scenario)
    : sim_(std::move(scenario)),
      old_url_(get_env("KOJENWACHT_GATEWAY_URL")),
      old_origin_(get_env("KOJENWACHT_PORTAL_ORIGIN")) {
  // The address is known only after the start, so the variables are set afterwards.
  const unsigned short port = sim_.start(0);
  url_ = sim_.base_url();
  origin_ = "http://localhost:" + std::to_string(port);
  ::setenv("KOJENWACHT_GATEWAY_URL", url_.c_str(), 1);
  ::setenv("KOJENWACHT_PORTAL_ORIGIN", origin_.c_str(), 1);
}

SimulatedGateway::~SimulatedGateway() {
  sim_.stop();
  restore_env("KOJENWACHT_GATEWAY_URL", old_url_);
  restore_env("KOJENWACHT_PORTAL_ORIGIN", old_origin_);
}

}  // namespace faehre::testing
