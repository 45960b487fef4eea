#pragma once
// A sandbox with both accounts stored and the simulated gateway running; the
// client's pauses and policy checks are recorded instead of slept or asked.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/credentials.h"
#include "core/gateway_client.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"

namespace faehre::testing {

inline constexpr const char* SCHEDULE_TARGET = "MeineFaehre-Fahrplan";
inline constexpr const char* BOOKING_TARGET = "MeineFaehre-Buchung";
// A Monday: the small scenario sails 07:30 and 10:30 from Dagebüll then.
inline constexpr const char* MONDAY = "2030-06-03";

class ClientTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    write_generic_credential(SCHEDULE_TARGET, TEST_USER, TEST_PASSWORD);
    write_generic_credential(BOOKING_TARGET, TEST_USER, TEST_PASSWORD);
  }

  // Records every pause with the number of requests the gateway had received
  // by then, and every policy check likewise.
  GatewayClientOptions recording_options() {
    GatewayClientOptions options;
    options.wait = [this](std::chrono::duration<double> pause) {
      pauses_.push_back(pause.count());
      requests_at_pause_.push_back(gateway_->request_count());
    };
    options.check_policy = [this] { requests_at_policy_.push_back(gateway_->request_count()); };
    return options;
  }

  GatewayClient schedule_client() {
    return GatewayClient(AccountRole::SCHEDULE, SCHEDULE_TARGET, recording_options());
  }
  GatewayClient booking_client() {
    return GatewayClient(AccountRole::BOOKING_READONLY, BOOKING_TARGET, recording_options());
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : gateway_.sim().requests()) out.push_back(r.target);
    return out;
  }

  SimulatedGateway gateway_;
  std::vector<double> pauses_;
  std::vector<std::size_t> requests_at_pause_;
  std::vector<std::size_t> requests_at_policy_;
};

}  // namespace faehre::testing
