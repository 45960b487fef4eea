/*
 * Checks which stored journeys count as booked route days and that timetables are read just for
 * those. Journeys reach the database either straight through save_booking_journey or by importing
 * the simulated gateway's booking list, and this has to happen first because the functions under
 * test look bookings up there. The refresh and check calls then run with the fixture's clients and
 * clocks, so request counts, session counts and data ages can be compared exactly. Expected
 * harbours appear as codes, while the journeys are stored under names.
 */
#include "core/booked_checks.h"

#include <gtest/gtest.h>

#include "core/gateway_endpoints.h"
#include "tests/bookings/booking_fixture.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Returns void because ASSERT_TRUE needs it. A failed save ends just this helper, so the calling
// test carries on with a journey too few.
void book(const std::string& day, const std::string& time, const std::string& origin,
          const std::string& destination, const std::filesystem::path& db, bool active = true,
          const std::string& number = "B") {
  ASSERT_TRUE(save_booking_journey(number, day, time, origin, destination, "Gebucht", false, active,
                                   "online-readonly", "ref", "Online angezeigt", db));
}

// Flattens route days to text so that one comparison covers content and order and a mismatch
// prints readably.
std::vector<std::string> texts(const std::vector<BookedRouteDay>& days) {
  std::vector<std::string> out;
  for (const auto& d : days) out.push_back(d.date + " " + d.origin + "-" + d.destination);
  return out;
}

// Also carries the number of sailings, which tells a day read with its timetable from one that
// merely got listed.
std::vector<std::string> texts(const std::vector<CheckedRouteDay>& days) {
  std::vector<std::string> out;
  for (const auto& d : days) {
    out.push_back(d.date + " " + d.origin + "-" + d.destination + " " + std::to_string(d.sailings));
  }
  return out;
}

TEST_F(BookingTest, BookedRouteDaysAreDistinctMappableAndSorted) {
  // Two bookings with different times and two spellings of the same harbour collapse into the
  // single route day DEDAG-DEWYK; the journey back at 16:00 stays a route day of its own.
  book("2030-06-01", "10:30", "Dagebüll", "Wyk", db(), true, "B-1");
  book("2030-06-01", "07:30", "Dagebüll", "Wyk / Föhr", db(), true, "B-2");
  book("2030-06-01", "16:00", "Wyk", "Dagebüll", db());
  book("2030-05-31", "10:30", "Dagebüll", "Wyk", db());
  // This journey and the next are active, yet neither turns up in the lists below.
  book("2030-06-02", "10:30", "Pellworm", "Wyk", db());
  book("2030-06-02", "10:30", "Dagebüll", "Hooge", db());
  // Inactive, so its day must be missing from both lists. The following journey is saved after it
  // but lies a day earlier, which makes the sorting visible.
  book("2030-06-04", "08:00", "Amrum", "Dagebüll", db(), false);
  book("2030-06-03", "08:00", "Amrum", "Dagebüll", db());

  // No history bound and no restriction to coming days, so 2030-05-31 is listed although today is
  // given as 2030-06-01.
  EXPECT_EQ(texts(booked_route_days(std::nullopt, false, db(), "2030-06-01")),
            (std::vector<std::string>{"2030-05-31 DEDAG-DEWYK", "2030-06-01 DEDAG-DEWYK",
                                      "2030-06-01 DEWYK-DEDAG", "2030-06-03 DEIAM-DEDAG"}));
  // The flag drops the days before today; today itself stays in.
  EXPECT_EQ(texts(booked_route_days(std::nullopt, true, db(), "2030-06-01")),
            (std::vector<std::string>{"2030-06-01 DEDAG-DEWYK", "2030-06-01 DEWYK-DEDAG",
                                      "2030-06-03 DEIAM-DEDAG"}));
  // A history of 0 days puts the lower bound on today, 2030-06-03. The earlier days fall out and
  // the 4th is inactive, leaving one.
  EXPECT_EQ(booked_route_days(0, false, db(), "2030-06-03").size(), 1U);
}

TEST_F(BookingTest, BookedDepartureComparesMinutesOfTheDay) {
  book("2030-06-03", "10:30", "Dagebüll", "Wyk", db());
  // A journey stored without a time; it is the counterpart for the empty and unreadable times in
  // the table.
  book("2030-06-04", "", "Dagebüll", "Wyk", db());
  book("2030-06-05", "07:30", "Dagebüll", "Wyk", db(), false);
  struct Case {
    const char* day;
    const char* origin;
    const char* destination;
    const char* time;
    bool booked;
  };
  // A leading blank does not matter, since " 10:30" gives the same minute as "10:30", whereas
  // 10:35 is no match. Texts without a readable time, "" and "später", match the journey stored
  // without one, but a real time such as 10:30 does not.
  const Case cases[] = {
      {"2030-06-03", "DEDAG", "DEWYK", "10:30", true},
      {"2030-06-03", "DEDAG", "DEWYK", " 10:30", true},
      {"2030-06-03", "DEDAG", "DEWYK", "10:35", false},
      {"2030-06-03", "DEWYK", "DEDAG", "10:30", false},
      {"2030-06-02", "DEDAG", "DEWYK", "10:30", false},
      {"2030-06-04", "DEDAG", "DEWYK", "", true},
      {"2030-06-04", "DEDAG", "DEWYK", "später", true},
      {"2030-06-04", "DEDAG", "DEWYK", "10:30", false},
      {"2030-06-05", "DEDAG", "DEWYK", "07:30", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_booked_departure(c.day, c.origin, c.destination, c.time, db()), c.booked)
        << c.day << " " << c.origin << "-" << c.destination << " '" << c.time << "'";
  }
  // Asked without a time, the day counts as booked even though its journey has none; the inactive
  // journey of the 5th does not count here either.
  EXPECT_TRUE(is_booked_route_day("2030-06-04", "DEDAG", "DEWYK", db()));
  EXPECT_FALSE(is_booked_route_day("2030-06-05", "DEDAG", "DEWYK", db()));
}

TEST_F(BookingTest, UnbookedRouteDayIsRefusedBeforeAnyContact) {
  book("2030-06-03", "10:30", "Dagebüll", "Wyk", db());
  book("2030-06-05", "10:30", "Dagebüll", "Wyk", db(), false);
  // Three ways to miss a booking: the right day in the opposite direction, the right route on
  // another day, and a journey that is stored but inactive.
  for (const auto& [day, origin, destination] : {BookedRouteDay{"2030-06-03", "DEWYK", "DEDAG"},
                                                 BookedRouteDay{"2030-06-04", "DEDAG", "DEWYK"},
                                                 BookedRouteDay{"2030-06-05", "DEDAG", "DEWYK"}}) {
    try {
      refresh_booked_timetable(day, origin, destination, config(), db(), options());
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test as well.
      ADD_FAILURE() << day << " " << origin << "-" << destination << " was read";
    } catch (const RoleViolation& e) {
      EXPECT_STREQ(e.what(),
                   "Diese Verbindung und dieser Tag gehören zu keiner gespeicherten gebuchten "
                   "Fahrt.");
    }
  }
  // Both counters at zero show that the refusal comes before the policy check and not merely
  // before the first request.
  EXPECT_EQ(gateway_->request_count(), 0U);
  EXPECT_EQ(policy_checks_, 0);
}

TEST_F(BookingTest, BookedRouteDayIsStoredWithItsProvenance) {
  book("2030-06-03", "10:30", "Dagebüll", "Wyk", db());
  const auto sailings =
      refresh_booked_timetable("2030-06-03", "DEDAG", "DEWYK", config(), db(), options());
  ASSERT_EQ(sailings.size(), 2U);
  EXPECT_EQ(sailings[0].departure_time, "07:30");
  EXPECT_EQ(sailings[1].status_code, "DEP30");
  // The suffix on the source keeps sailings read through the personal account distinguishable in
  // the stored data.
  EXPECT_EQ(sailings[0].source, SOURCE_URL() + " (persönliches Konto, gebuchte Fahrt)");
  EXPECT_EQ(requests_to(TIMETABLE_PATH), 1U);
  // Coverage is recorded per direction: reading DEDAG-DEWYK says nothing about the way back.
  EXPECT_EQ(coverage_dates_for_route("DEDAG", "DEWYK", db()),
            (std::set<std::string>{"2030-06-03"}));
  EXPECT_TRUE(coverage_dates_for_route("DEWYK", "DEDAG", db()).empty());
}

using CheckTest = BookingTest;

TEST_F(CheckTest, FailingRouteDayIsReportedAndTheOthersAreChecked) {
  refresh_online_bookings(config(), db(), options());
  // The gateway fails exactly while the second route day is read.
  std::vector<ordered_json> progress;
  // Reports arrive between route days, so the one with processed 1 comes after the first day was
  // read and before the second is requested. That makes the callback the place to switch the
  // failure on and off.
  const auto record = [&](const BookedCheckProgress& p) {
    progress.push_back(p);
    if (p.processed == 1) gateway_->fail_with_status(TIMETABLE_PATH, 500);
    if (p.processed == 2) gateway_->clear_answer(TIMETABLE_PATH);
  };
  const auto result = check_booked_timetables(config(), db(), false, true, 24.0, record, options());

  // The scenario has four journeys; the one from 2020 lies in the past and yields no route day to
  // check.
  EXPECT_EQ(result.booked_route_days, 3);
  EXPECT_EQ(texts(result.checked),
            (std::vector<std::string>{"2030-06-03 DEDAG-DEWYK 2", "2030-06-07 DEDAG-DEWYK 2"}));
  EXPECT_TRUE(result.cached.empty());
  EXPECT_EQ(result.errors, (std::vector<std::string>{
                               "2030-06-05 DEWYK-DEDAG: Der Buchungsserver meldet einen Fehler "
                               "(HTTP 500). Bitte später erneut versuchen."}));
  // The booking list was not refreshed by this call, hence zeros, although an import ran earlier
  // in the test.
  EXPECT_EQ(ordered_json(result)["online"],
            ordered_json::parse(R"({"online_journeys": 0, "journeys_saved": 0})"));
  // Each online route day has its own session.
  EXPECT_EQ(session_entries(), 1U + 3U);

  // One report before the first route day and one after each of the three.
  ASSERT_EQ(progress.size(), 4U);
  // Taken from the first report because the fixture's clock moves with each reading; later reports
  // must repeat this value, not read the clock again.
  const double start = progress[0]["started_monotonic"].get<double>();
  EXPECT_EQ(progress[0],
            (ordered_json{{"processed", 0}, {"total", 3}, {"started_monotonic", start}}));
  const char* days[] = {"2030-06-03", "2030-06-05", "2030-06-07"};
  for (std::size_t i = 1; i < progress.size(); ++i) {
    // The failed day counts as processed too, otherwise the progress would never reach the total.
    EXPECT_EQ(progress[i]["processed"], i);
    EXPECT_EQ(progress[i]["total"], 3);
    EXPECT_EQ(progress[i]["date"], days[i - 1]);
    EXPECT_EQ(progress[i]["started_monotonic"], start);
  }
  EXPECT_EQ(progress[2]["origin"], "DEWYK");
}

TEST_F(CheckTest, FreshRouteDaysComeFromTheDatabase) {
  refresh_online_bookings(config(), db(), options());
  refresh_booked_timetable("2030-06-03", "DEDAG", "DEWYK", config(), db(), options());
  // By the time of the check the first route day is 11 minutes old and the second 6. The test
  // therefore needs booked_refresh_minutes() to lie between the two.
  advance(5min);
  refresh_booked_timetable("2030-06-05", "DEWYK", "DEDAG", config(), db(), options());
  advance(6min);
  const std::size_t before = requests_to(TIMETABLE_PATH);

  // Online access paused: the fresh day still answers, the others fail.
  policy_failure_ = "Der Online-Zugriff ist vorübergehend pausiert.";
  // The age limit is given in hours, hence the division by 60.
  const auto result = check_booked_timetables(config(), db(), false, false,
                                              booked_refresh_minutes() / 60.0, {}, options());
  EXPECT_EQ(texts(result.cached), (std::vector<std::string>{"2030-06-05 DEWYK-DEDAG 1"}));
  EXPECT_TRUE(result.checked.empty());
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{
                "2030-06-03 DEDAG-DEWYK: Der Online-Zugriff ist vorübergehend pausiert.",
                "2030-06-07 DEDAG-DEWYK: Der Online-Zugriff ist vorübergehend pausiert."}));

  policy_failure_.reset();
  // The paused attempts did not make the two stale days look fresh, so both are read now. As the
  // count was taken before the pause, the total of two more requests also shows that the paused
  // check sent none.
  const auto again = check_booked_timetables(config(), db(), false, false,
                                             booked_refresh_minutes() / 60.0, {}, options());
  EXPECT_EQ(texts(again.checked),
            (std::vector<std::string>{"2030-06-03 DEDAG-DEWYK 2", "2030-06-07 DEDAG-DEWYK 2"}));
  EXPECT_EQ(texts(again.cached), (std::vector<std::string>{"2030-06-05 DEWYK-DEDAG 1"}));
  EXPECT_EQ(requests_to(TIMETABLE_PATH), before + 2U);
}

TEST_F(CheckTest, FailingBookingListEndsTheCheckBeforeAnyRouteDay) {
  gateway_->fail_with_status(CLIENT_DATA_PATH, 503);
  int reports = 0;
  // A failing route day is collected in errors, but a failing booking list leaves as an exception.
  // Not even the opening progress report is sent, because the route days depend on that list.
  EXPECT_THROW(check_booked_timetables(
                   config(), db(), true, true, 24.0, [&](const BookedCheckProgress&) { ++reports; },
                   options()),
               HttpError);
  EXPECT_EQ(reports, 0);

  gateway_->clear_answer(CLIENT_DATA_PATH);
  const auto result = check_booked_timetables(config(), db(), true, true, 24.0, {}, options());
  ASSERT_TRUE(result.online.has_value());
  // Four journeys are saved, including the past one, while three route days get checked.
  EXPECT_EQ(result.online->journeys_saved, 4);
  EXPECT_EQ(result.booked_route_days, 3);
  EXPECT_EQ(result.checked.size(), 3U);
}

}  // namespace
}  // namespace faehre::testing
