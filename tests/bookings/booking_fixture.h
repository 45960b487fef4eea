#pragma once
// A sandbox with the booking account stored, the simulated gateway holding a
// few bookings, and a clock the test moves by hand. Clients never pause and
// never ask the status service.

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/booking_store.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/gateway_requests.h"
#include "tests/support/local_time_zone.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"

namespace faehre::testing {

inline constexpr const char* BOOKING_TARGET = "MeineFaehre-Buchung";

// Four journeys of three bookings: B-1 out on a Monday and back on the
// Wednesday, B-2 long past, B-3 on the Friday.
inline sim::Scenario booking_scenario() {
  sim::Scenario s = small_scenario();
  s.accounts.front().bookings = nlohmann::ordered_json::parse(R"([
    {"booking_number": "B-1", "trips": {
      "0": {"date": "2030-06-03", "departure_time": "10:31", "departure_harbor": "DEDAG",
            "arrival_harbor": "DEWYK"},
      "1": {"date": "2030-06-05", "departure_time": "16:01", "departure_harbor": "DEWYK",
            "arrival_harbor": "DEDAG"}}},
    {"booking_number": "B-2", "date": "2020-01-01", "time": "07:30", "origin": "DEDAG",
     "destination": "DEWYK"},
    {"booking_number": "B-3", "date": "07.06.2030", "time": "07:30", "origin": "Dagebüll",
     "destination": "Wyk"}
  ])");
  s.routes.push_back({"DEWYK", "DEDAG", {{"16:00", 50, "UWE", "Uthlande", "1032", "OK", "", {}}}});
  return s;
}

class BookingTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    time_zone_.emplace("Europe/Berlin");
    write_generic_credential(BOOKING_TARGET, TEST_USER, TEST_PASSWORD);
    now_ = local(2030, 6, 1, 9, 0);
  }
  void TearDown() override {
    time_zone_.reset();
    Sandbox::TearDown();
  }

  std::filesystem::path db() const { return root() / "data" / "reservierer.sqlite3"; }

  AccountConfig config() const {
    AccountConfig c;
    c.booking_credential_target = BOOKING_TARGET;
    return c;
  }

  // Every reading of the monotonic clock moves it on by 250 ms, so a
  // duration shows how often and in which order it was read.
  GatewayWorkOptions options() {
    GatewayWorkOptions o;
    o.make_client = [this](AccountRole role, const std::string& target) {
      GatewayClientOptions client;
      client.wait = [](std::chrono::duration<double>) {};
      client.check_policy = [this] {
        ++policy_checks_;
        if (policy_failure_) throw ServicePaused(*policy_failure_);
      };
      return std::make_unique<GatewayClient>(role, target, client);
    };
    o.clock = &clock_;
    return o;
  }

  void advance(std::chrono::seconds by) { now_ += by; }

  std::size_t requests_to(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& r : gateway_.sim().requests()) {
      if (r.target.size() >= path.size() &&
          r.target.compare(r.target.size() - path.size(), path.size(), path) == 0) {
        ++count;
      }
    }
    return count;
  }
  std::size_t session_entries() const { return requests_to(ENTER_PATH); }

  template <class... Args>
  std::vector<sqlite::Row> query(std::string_view sql, const Args&... args) {
    sqlite::Connection c(db(), sqlite::OpenMode::ReadOnly);
    return c.query(sql, args...);
  }

  mutable SimulatedGateway gateway_{booking_scenario()};
  TimePoint now_;
  int policy_checks_ = 0;
  std::optional<std::string> policy_failure_;

 private:
  // Now is the fixture's now_.
  class SteppingClock final : public Clock {
   public:
    explicit SteppingClock(const TimePoint& now) : now_(now) {}
    TimePoint now() const override { return now_; }
    MonotonicPoint monotonic_now() const override {
      return monotonic_ += std::chrono::milliseconds(250);
    }
    bool wait(std::chrono::nanoseconds, std::stop_token stop) const override {
      return stop.stop_requested();
    }

   private:
    const TimePoint& now_;
    mutable MonotonicPoint monotonic_{};
  };

  SteppingClock clock_{now_};
  std::optional<LocalTimeZone> time_zone_;
};

}  // namespace faehre::testing
