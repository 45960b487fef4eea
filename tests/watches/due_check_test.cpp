/*
 * Runs the check of due availability watches against a simulated booking gateway: the tests add
 * wishes, move the clock, run the check, then compare its result with the stored watches and the
 * requests the gateway received. The first tests follow single watches until they are free,
 * notified or departed. The later ones book several route days and show that one run shares a
 * session between them, when it renews that session and how failures fall on the days.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/booked_checks.h"
#include "core/gateway_requests.h"
#include "core/timetable_store.h"
#include "tests/watches/watch_fixture.h"
#include "watch/availability_watches.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

class DueCheckTest : public WatchTest {
 protected:
  void SetUp() override {
    WatchTest::SetUp();
    // The check asks the gateway only about booked route days, so the bookings are loaded before a
    // test adds wishes. 07:30 starts as not available, which makes a later OK a real change.
    refresh_online_bookings(config(), db(), options());
    gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-03", "07:30", "OVB");
  }

  // Adds one wish and finds its id by day and departure text. The direction is not part of the
  // lookup, so a test must not wish the same day and time both ways.
  std::int64_t wish(const std::string& day, const std::string& origin,
                    const std::string& destination, const std::string& time) {
    const auto result = add_availability_watches(
        std::vector<ordered_json>{sailing_record(day, origin, destination, time, "DEP30")}, OWNER,
        10, "", db(), now_);
    EXPECT_EQ(result.added, 1) << day << " " << time;
    return query(
               "SELECT id FROM availability_watches WHERE travel_date = ?1 AND "
               "departure_time = ?2",
               day, time)[0]
        .integer("id");
  }

  DueCheckResult check() {
    return check_due_availability_watches(config(), std::nullopt, db(), options());
  }

  std::vector<std::int64_t> ids(const DueCheckResult& result) {
    std::vector<std::int64_t> out;
    for (const auto& w : result.became_available) out.push_back(w.id);
    return out;
  }
};

TEST_F(DueCheckTest, OneRefreshPerBookedRouteDayAndFirstFreeTimeIsKept) {
  // Booked: 2030-06-03 DEDAG-DEWYK at 10:30. Its timetable also holds 07:30.
  const auto watched = wish("2030-06-03", "DEDAG", "DEWYK", "07:30");
  const auto spelled = wish("2030-06-03", "DEDAG", "DEWYK", "7:30");
  const std::size_t before = requests_to(TIMETABLE_PATH);

  auto result = check();
  EXPECT_EQ(requests_to(TIMETABLE_PATH) - before, 1U);
  EXPECT_EQ(result.due_watches, 2);
  EXPECT_EQ(result.checked_routes, 1);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(result.became_available.empty());
  EXPECT_EQ(watch_row(watched).text("last_checked_at"), stamp());
  EXPECT_EQ(watch_row(watched).text("last_status_code"), "OVB");
  // The timetable writes 07:30, so the other spelling is never found.
  EXPECT_EQ(watch_row(spelled).text("last_checked_at"), "");

  // Within the interval only the never found watch is due; it still costs the day's one request.
  advance(5min);
  result = check();
  EXPECT_EQ(result.due_watches, 1);
  EXPECT_EQ(requests_to(TIMETABLE_PATH) - before, 2U);

  gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-03", "07:30", "OK");
  advance(5min);
  const std::string first_free = stamp();
  result = check();
  EXPECT_EQ(ids(result), std::vector<std::int64_t>{watched});
  EXPECT_EQ(result.became_available.at(0).last_status_code, "OK");
  // stamp(10min) is the moment ten minutes ago. The reported watch has the new status but still
  // the time of its previous check, the first run of this test; the run five minutes ago skipped
  // it as not due.
  EXPECT_EQ(result.became_available.at(0).last_checked_at, stamp(10min));
  EXPECT_EQ(watch_row(watched).text("became_available_at"), first_free);

  // A sailing that fills up and becomes free again is reported again as long as the watch is not
  // marked as notified, while became_available_at keeps the first free moment.
  const std::vector<std::pair<const char*, std::vector<std::int64_t>>> later = {{"DEP30", {}},
                                                                                {"OK", {watched}}};
  for (const auto& [status, available] : later) {
    gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-03", "07:30", status);
    advance(10min);
    result = check();
    EXPECT_EQ(ids(result), available) << status;
    EXPECT_EQ(watch_row(watched).text("last_status_code"), status);
    EXPECT_EQ(watch_row(watched).text("last_checked_at"), stamp());
    EXPECT_EQ(watch_row(watched).text("became_available_at"), first_free);
  }

  // Once notified, the watch is neither reported nor due. The one still counted is the 7:30
  // spelling.
  ASSERT_TRUE(mark_watch_notified(watched, db(), now_));
  advance(10min);
  result = check();
  EXPECT_TRUE(result.became_available.empty());
  EXPECT_EQ(result.due_watches, 1);
}

TEST_F(DueCheckTest, UnbookedRouteDaysFailInOrderWithoutGatewayContact) {
  // This route day has a stored timetable but no booking. The check refuses to fetch it, yet
  // compares the watch with the stored rows, so a free sailing is reported beside the error.
  save_timetable("2030-06-04", "DEDAG", "DEWYK",
                 ordered_json::parse(R"([{"departure_time": "10:30", "arrival_time": "11:20",
                   "duration_min": 50, "vessel_code": "UWE", "vessel_name": "Uthlande",
                   "voyage_number": "1025", "status_code": "OK", "status": "frei"}])"),
                 "lokal", db(), now_);
  const auto unbooked = wish("2030-06-04", "DEDAG", "DEWYK", "10:30");
  const auto earlier = wish("2030-06-02", "DEWYK", "DEDAG", "16:00");
  const std::size_t before = requests_to(TIMETABLE_PATH);

  for (int run = 0; run < 2; ++run) {
    const auto result = check();
    const std::string refusal =
        ": Der Reservierer prüft nur vorgemerkte Abfahrten zu gebuchten "
        "Fahrten.";
    // Errors follow the route days, not the order of the wishes: 2 June was wished second and
    // stands first.
    EXPECT_EQ(result.errors, (std::vector<std::string>{"2030-06-02 DEWYK-DEDAG" + refusal,
                                                       "2030-06-04 DEDAG-DEWYK" + refusal}));
    EXPECT_EQ(result.checked_routes, 0);
    EXPECT_EQ(requests_to(TIMETABLE_PATH), before);
    // The stored timetable still serves; the never found watch stays due.
    EXPECT_EQ(ids(result), std::vector<std::int64_t>{unbooked});
    EXPECT_EQ(result.due_watches, 2);
    advance(10min);
  }
  EXPECT_EQ(watch_row(unbooked).integer("active"), 1);
  EXPECT_EQ(watch_row(unbooked).text("became_available_at"), stamp(20min));
  EXPECT_EQ(watch_row(earlier).integer("active"), 1);
}

TEST_F(DueCheckTest, GatewayFailureIsOneErrorAndPassedDeparturesEnd) {
  const auto watched = wish("2030-06-03", "DEDAG", "DEWYK", "07:30");
  gateway_->fail_with_status(TIMETABLE_PATH, 500);
  auto result = check();
  EXPECT_EQ(result.errors, (std::vector<std::string>{
                               "2030-06-03 DEDAG-DEWYK: Der Buchungsserver meldet einen Fehler "
                               "(HTTP 500). Bitte später erneut versuchen."}));
  // A failed fetch leaves the watch unchecked, so it stays due and the next run tries again
  // without waiting for the interval.
  EXPECT_EQ(watch_row(watched).text("last_checked_at"), "");

  // 07:30 has passed by now. The run ends the watch instead of checking it, although the gateway
  // would answer again.
  now_ = local(2030, 6, 3, 10, 30);
  gateway_->clear_answer(TIMETABLE_PATH);
  result = check();
  EXPECT_EQ(result.due_watches, 0);
  EXPECT_EQ(watch_row(watched).integer("active"), 0);
  EXPECT_EQ(ordered_json(result).dump(),
            R"({"due_watches":0,"checked_routes":0,"became_available":[],"errors":[]})");
}

// Route days after the scenario's bookings, each booked at 10:30 and wished at 07:30.
class SharedSessionTest : public DueCheckTest {
 protected:
  std::vector<BookedRouteDay> book_and_wish(int days) {
    std::vector<BookedRouteDay> out;
    for (int i = 0; i < days; ++i) {
      // Counting in sys_days carries over month ends: a hundred days from 8 June reach 15
      // September.
      const std::string day =
          iso_day(Day{std::chrono::sys_days{*parse_iso_day("2030-06-08")} + std::chrono::days{i}});
      book(day, "10:30", "Dagebüll", "Wyk");
      wish(day, "DEDAG", "DEWYK", "07:30");
      out.push_back({day, "DEDAG", "DEWYK"});
    }
    return out;
  }

  // Records every pause with the number of requests the gateway had by then;
  // before_request runs in the pause, between two requests.
  GatewayWorkOptions paced(std::function<void(std::size_t received)> before_request = {}) {
    // Swaps the client factory so that pauses are recorded instead of slept. The callbacks hold
    // before_request by value, since clients are made and used after this function has returned.
    GatewayWorkOptions o = options();
    o.make_client = [this, before_request](AccountRole role, const std::string& target) {
      GatewayClientOptions client;
      client.wait = [this, before_request](std::chrono::duration<double> pause) {
        pauses_.push_back(pause.count());
        requests_at_pause_.push_back(gateway_->request_count());
        if (before_request) before_request(gateway_->request_count());
      };
      client.check_policy = [this] {
        ++policy_checks_;
        // Throwing here plays a paused service; the run then stops before its first request.
        if (policy_failure_) throw ServicePaused(*policy_failure_);
      };
      return std::make_unique<GatewayClient>(role, target, client);
    };
    return o;
  }

  // What the same days give when each has a client of its own.
  std::vector<std::string> per_day_errors(const std::vector<BookedRouteDay>& days) {
    std::vector<std::string> errors;
    for (const auto& d : days) {
      try {
        refresh_booked_timetable(d.date, d.origin, d.destination, config(), db(), options());
      } catch (const std::exception& e) {
        errors.push_back(d.date + " " + d.origin + "-" + d.destination + ": " + e.what());
      }
    }
    return errors;
  }

  std::vector<double> pauses_;
  std::vector<std::size_t> requests_at_pause_;
};

TEST_F(SharedSessionTest, HundredRouteDaysMakeOneLoginAndKeepThePacing) {
  book_and_wish(100);
  gateway_->clear_requests();
  const std::size_t logins = gateway_->granted_logins();
  const int policy_checks = policy_checks_;

  const auto result = check_due_availability_watches(config(), std::nullopt, db(), paced());
  EXPECT_EQ(result.checked_routes, 100);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(gateway_->granted_logins() - logins, 1U);
  EXPECT_EQ(session_entries(), 1U);
  EXPECT_EQ(requests_to(LOGIN_PATH), 1U);
  EXPECT_EQ(requests_to(TIMETABLE_PATH), 100U);
  EXPECT_EQ(policy_checks_ - policy_checks, 1);
  // A quick click's pause before every request but the very first.
  ASSERT_EQ(pauses_.size(), gateway_->request_count() - 1);
  for (std::size_t i = 0; i < pauses_.size(); ++i) {
    // Pause i falls after exactly i + 1 requests, so no request but the first goes out without a
    // pause and none has two. One entry, one login and 100 timetable reads make 102 requests and
    // 101 pauses.
    EXPECT_EQ(requests_at_pause_[i], i + 1);
    EXPECT_GE(pauses_[i], FAST_CLICK_DELAY_SECONDS.first);
    EXPECT_LE(pauses_[i], FAST_CLICK_DELAY_SECONDS.second);
  }
  EXPECT_EQ(result.became_available.size(), 100U);
}

// gateway_requests counts the whole run, not a single day: 2 is the entry and one login attempt, 1
// the entry alone, 0 a stop before any contact.
struct LoginFailureCase {
  const char* name;
  std::function<void(sim::GatewaySimulator&, std::optional<std::string>&)> arrange;
  const char* kind;
  std::size_t gateway_requests;
};

TEST_F(SharedSessionTest, FailedLoginFailsEveryDayAsEachDayAloneWouldWithOneAttempt) {
  const auto days = book_and_wish(3);
  const std::vector<LoginFailureCase> cases = {
      {"refused login", [](auto& g, auto&) { g.refuse_logins(true); }, "login_refused", 2},
      {"no session", [](auto& g, auto&) { g.refuse_sessions(true); }, "gateway", 1},
      {"login answer 503", [](auto& g, auto&) { g.fail_with_status(LOGIN_PATH, 503); }, "gateway",
       2},
      {"paused", [](auto&, auto& pause) { pause = "Der Online-Zugriff ist pausiert."; }, "paused",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(gateway_.sim(), policy_failure_);
    // Each day fails on its own first, which gives the expected messages. The size check proves
    // that none of them got through; otherwise the comparison below would expect too few errors.
    const auto alone = per_day_errors(days);
    ASSERT_EQ(alone.size(), days.size());
    gateway_->clear_requests();

    const auto result = check_due_availability_watches(config(), std::nullopt, db(), paced());
    EXPECT_EQ(result.errors, alone);
    EXPECT_EQ(result.error_kinds, std::vector<std::string>(days.size(), c.kind));
    EXPECT_EQ(result.checked_routes, 0);
    EXPECT_EQ(gateway_->request_count(), c.gateway_requests);

    // Gateway and pause are put back, or the next case would start with two causes of failure. The
    // clock need not move, since a failed day leaves its watches due.
    gateway_->refuse_logins(false);
    gateway_->refuse_sessions(false);
    gateway_->clear_answer(LOGIN_PATH);
    policy_failure_.reset();
  }
}

struct RefusalCase {
  const char* name;
  // Set up before the run, or in the pause before the request with that number.
  std::function<void(sim::GatewaySimulator&, std::size_t received)> arrange;
  std::vector<std::string> failed_days;
  const char* failed_status;
  std::size_t logins;
  std::size_t timetable_requests;
};

TEST_F(SharedSessionTest, RefusedSessionIsRenewedOnceUnlessItWasFresh) {
  const auto days = book_and_wish(3);
  const std::vector<RefusalCase> cases = {
      // Entry, login, first day: the session runs out before the second day.
      {"expired after the first day",
       [](auto& g, std::size_t received) {
         // Requests 1 to 3 are entry, login and day one. Day two is refused, a new entry and login
         // follow, day two is asked again, then day three: two logins and 1 + 2 + 1 = 4 timetable
         // requests.
         if (received == 3) g.expire_sessions();
       },
       {},
       "",
       2,
       4},
      {"expired after a failed first day",
       [&](auto& g, std::size_t received) {
         // A 500 fails the day but not the session, which counts as used from then on. The expiry
         // after it therefore leads to a renewal, and only day one is lost.
         if (received == 0) g.fail_timetable({"", "", days[0].date, 500, 1});
         if (received == 3) g.expire_sessions();
       },
       {days[0].date},
       "HTTP 500",
       2,
       4},
      {"fresh session refused",
       [&](auto& g, std::size_t received) {
         // The refusal meets a session that has not served a day yet. No second login follows: the
         // day fails at once and the other two go on in the same session, 3 timetable requests in
         // total.
         if (received == 0) g.fail_timetable({"", "", days[0].date, 403, 1});
       },
       {days[0].date},
       "403",
       1,
       3},
      {"refused again after renewal",
       [&](auto& g, std::size_t received) {
         // Day two is refused before and after the renewal and then given up. Day three uses the
         // renewed session, so there are again 1 + 2 + 1 = 4 requests.
         if (received == 0) g.fail_timetable({"", "", days[1].date, 403, 2});
       },
       {days[1].date},
       "403",
       2,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the watches that were checked in the previous case due again.
    advance(10min);
    gateway_->clear_requests();
    const std::size_t logins = gateway_->granted_logins();
    // Zero stands for the time before the run. The pauses then pass 1 and up, each number once, so
    // an arrangement keyed to 3 acts a single time.
    c.arrange(gateway_.sim(), 0);
    const auto result = check_due_availability_watches(
        config(), std::nullopt, db(),
        paced([&](std::size_t received) { c.arrange(gateway_.sim(), received); }));

    std::vector<std::string> failed;
    for (const auto& e : result.errors) failed.push_back(e.substr(0, 10));
    EXPECT_EQ(failed, c.failed_days);
    for (const auto& e : result.errors) {
      EXPECT_NE(e.find(c.failed_status), std::string::npos) << e;
    }
    EXPECT_EQ(result.checked_routes, static_cast<std::int64_t>(days.size() - failed.size()));
    EXPECT_EQ(gateway_->granted_logins() - logins, c.logins);
    EXPECT_EQ(requests_to(TIMETABLE_PATH), c.timetable_requests);
  }
}

}  // namespace
}  // namespace faehre::testing
