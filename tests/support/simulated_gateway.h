#pragma once
// The simulated booking gateway for one test: started in-process on a free
// loopback port, with KOJENWACHT_GATEWAY_URL and KOJENWACHT_PORTAL_ORIGIN
// pointing at it until the object goes away. Areas using it link faehre_sim.

#include <optional>
#include <string>

#include "sim/gateway_simulator.h"

namespace faehre::testing {

// One account with one booking and a daily DEDAG → DEWYK pattern.
inline constexpr const char* TEST_USER = "jörg.ähnlich@example.org";
inline constexpr const char* TEST_PASSWORD = "Kein-Geheimnis-42";
inline constexpr const char* TEST_CLIENT_NUMBER = "100234";
sim::Scenario small_scenario();

class SimulatedGateway {
 public:
  explicit SimulatedGateway(sim::Scenario scenario = small_scenario());
  ~SimulatedGateway();
  SimulatedGateway(const SimulatedGateway&) = delete;
  SimulatedGateway& operator=(const SimulatedGateway&) = delete;

  sim::GatewaySimulator& sim() { return sim_; }
  sim::GatewaySimulator* operator->() { return &sim_; }
  const std::string& url() const { return url_; }
  const std::string& origin() const { return origin_; }

 private:
  sim::GatewaySimulator sim_;
  std::string url_;
  std::string origin_;
  std::optional<std::string> old_url_;
  std::optional<std::string> old_origin_;
};

}  // namespace faehre::testing
