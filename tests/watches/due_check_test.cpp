/*
 * Runs the due check for availability watches against a simulated gateway and compares its result,
 * the stored watch rows and the number of timetable requests. Each test adds watches with wish(),
 * moves the shared clock now_, and calls check() again, so the order of the steps is part of the
 * test. Watches get an interval of 10 minutes, which is why a 5 minute step leaves a checked watch
 * waiting and a 10 minute step makes it due. A booked route day is refreshed from the gateway, an
 * unbooked one is judged by the stored timetable alone.
 */
#include <gtest/gtest.h>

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
  // Bookings are loaded before a test runs because the check contacts the gateway only for route
  // days with a booking. The 07:30 sailing starts as OVB, so a watch on it is not free at first.
  void SetUp() override {
    WatchTest::SetUp();
    refresh_online_bookings(config(), db(), options());
    gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-03", "07:30", "OVB");
  }

  // DEP30 counts as fully booked, without which the add would skip the sailing and no row would
  // exist to look up. The lookup uses only day and time, so one test must not use the same pair on
  // two routes.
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
  // The time is stored as written, so this becomes a second row beside 07:30 and not an update of
  // it.
  const auto spelled = wish("2030-06-03", "DEDAG", "DEWYK", "7:30");
  // Counting from here leaves out whatever the setup requested.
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

  // Ten minutes after the first check the 07:30 watch is due again and now meets a free sailing.
  gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-03", "07:30", "OK");
  advance(5min);
  const std::string first_free = stamp();
  result = check();
  EXPECT_EQ(ids(result), std::vector<std::int64_t>{watched});
  EXPECT_EQ(result.became_available.at(0).last_status_code, "OK");
  // The returned watch carries the new status but the check time from before this run, here ten
  // minutes back.
  EXPECT_EQ(result.became_available.at(0).last_checked_at, stamp(10min));
  EXPECT_EQ(watch_row(watched).text("became_available_at"), first_free);

  // The sailing fills up and frees again. It is reported again on OK, yet became_available_at
  // keeps the first time.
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

  // Notifying ends the watch, so the one still due is the 7:30 spelling.
  ASSERT_TRUE(mark_watch_notified(watched, db(), now_));
  advance(10min);
  result = check();
  EXPECT_TRUE(result.became_available.empty());
  EXPECT_EQ(result.due_watches, 1);
}

// The later day is added first, so the expected errors also prove sorting by day. The second run
// shows that a refusal is repeated and ends no watch.
TEST_F(DueCheckTest, UnbookedRouteDaysFailInOrderWithoutGatewayContact) {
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
  // The clock has moved 20 minutes since the first run, so this is the time of that run and not of
  // the second.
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
  // A failed refresh leaves the check time empty, so the watch is still due at the next run.
  EXPECT_EQ(watch_row(watched).text("last_checked_at"), "");

  // At 10:30 on the travel day the 07:30 departure has passed, and the check ends the watch before
  // any route is looked at.
  now_ = local(2030, 6, 3, 10, 30);
  gateway_->clear_answer(TIMETABLE_PATH);
  result = check();
  EXPECT_EQ(result.due_watches, 0);
  EXPECT_EQ(watch_row(watched).integer("active"), 0);
  EXPECT_EQ(ordered_json(result).dump(),
            R"({"due_watches":0,"checked_routes":0,"became_available":[],"errors":[]})");
}

}  // namespace
}  // namespace faehre::testing
