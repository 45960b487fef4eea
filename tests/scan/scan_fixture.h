#pragma once
// A sandbox with the schedule account stored, the simulated gateway serving
// a sailing in every direction, a clock the test sets, and a scan whose
// waits return at once and are recorded. Clients never pause and never ask
// the status service.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/config.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/gateway_requests.h"
#include "scan/scan_runner.h"
#include "scan/schedule_boundary.h"
#include "tests/scan/stored_timetable.h"
#include "tests/support/local_time_zone.h"
#include "tests/support/simulated_gateway.h"
#include "watch/notification_mail.h"

namespace faehre::testing {

inline constexpr const char* SCHEDULE_TARGET = "Kojenwacht-Fahrplankonto";

// Besides the small scenario's pattern, one daily sailing in every other
// direction, so that a day without sailings only comes from a failure.
inline sim::Scenario all_directions_scenario() {
  sim::Scenario s = small_scenario();
  for (const auto& [origin, destination] : all_directions()) {
    if (origin == "DEDAG" && destination == "DEWYK") continue;
    s.routes.push_back(
        {origin, destination, {{"12:00", 40, "HIL", "Hilligenlei", "2901", "OK", "", {}}}});
  }
  return s;
}

// "2030-06-03 DEDAG-DEWYK", as timetable_requests() lists them.
inline std::string route_text(const ScanItem& item) {
  return item.travel_date + " " + item.origin + "-" + item.destination;
}

class RecordingMailSender : public MailSender {
 public:
  void send(const MailConfig&, const MailMessage& message) override {
    sent.push_back(message);
    if (failure) throw Error(*failure);
  }
  std::vector<MailMessage> sent;
  std::optional<std::string> failure;
};

class ScanTest : public StoredTimetable {
 protected:
  void SetUp() override {
    StoredTimetable::SetUp();
    time_zone_.emplace("Europe/Berlin");
    write_generic_credential(SCHEDULE_TARGET, TEST_USER, TEST_PASSWORD);
    now_ = local(2030, 6, 3, 9, 0);
    clock_.set(now_);
  }
  void TearDown() override {
    time_zone_.reset();
    StoredTimetable::TearDown();
  }

  static ScanClientFactory quiet_clients() {
    return [](AccountRole role, const std::string& target) {
      GatewayClientOptions options;
      options.wait = [](std::chrono::duration<double>) {};
      options.check_policy = [] {};
      return std::make_unique<GatewayClient>(role, target, options);
    };
  }

  // A new job of the kind for the dates (both empty: set job_id yourself).
  ScanSettings settings(const std::string& start, const std::string& end,
                        const std::string& kind = "full") {
    ScanSettings s;
    s.start_date = start;
    s.end_date = end;
    s.scan_kind = kind;
    s.credential_target = SCHEDULE_TARGET;
    s.warning_email = "warnung@example.org";
    s.progress = [this](const nlohmann::ordered_json& r) {
      std::lock_guard lock(mu_);
      records_.push_back(r);
    };
    s.stop_event = &stop_;
    s.client_factory = quiet_clients();
    s.wait = [this](double seconds) {
      waits_.push_back(seconds);
      return stop_.is_set();
    };
    s.clock = &clock_;
    s.mail_sender = &mails_;
    return s;
  }

  ScanTaskOptions task_options() {
    ScanTaskOptions o;
    const ScanSettings s = settings("", "");
    o.config = AccountConfig{};
    o.progress = s.progress;
    o.stop_event = s.stop_event;
    o.client_factory = s.client_factory;
    o.wait = s.wait;
    o.clock = s.clock;
    o.mail_sender = s.mail_sender;
    o.retry_wait_seconds = 0;
    return o;
  }

  std::vector<nlohmann::ordered_json> records(const std::string& kind) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& r : records_) {
      if (r["kind"] == kind) out.push_back(r);
    }
    return out;
  }

  // The (date, origin, destination) of every timetable request the gateway got.
  std::vector<std::string> timetable_requests() const {
    std::vector<std::string> out;
    for (const auto& r : gateway_.sim().requests()) {
      if (r.target.find(TIMETABLE_PATH) == std::string::npos) continue;
      const auto form = nlohmann::json::parse(r.field(TIMETABLE_FIELD).value_or("{}"));
      const auto& trip = form["trips"]["0"];
      out.push_back(trip.value("date", "") + " " + trip.value("departure_harbor", "") + "-" +
                    trip.value("arrival_harbor", ""));
    }
    return out;
  }

  // In the current root's timetable database, which a test may switch.
  template <class... Args>
  std::vector<sqlite::Row> query(std::string_view sql, const Args&... args) {
    sqlite::Connection c(paths::DB_PATH(), sqlite::OpenMode::ReadOnly);
    return c.query(sql, args...);
  }

  mutable SimulatedGateway gateway_{all_directions_scenario()};
  TimePoint now_;
  ManualClock clock_;
  StopSignal stop_;
  std::vector<double> waits_;
  RecordingMailSender mails_;
  mutable std::mutex mu_;
  std::vector<nlohmann::ordered_json> records_;

 private:
  std::optional<LocalTimeZone> time_zone_;
};

}  // namespace faehre::testing
