/*
 * Exercises the journey store from both ends: the import of the online booking list, with its
 * five-minute cache, and direct saving and listing. Import tests go through the simulated gateway
 * and count sessions to tell a real fetch from a cached answer. The others write journeys or
 * import runs themselves and pass in the time or today's date, so that results do not depend on
 * the real clock. Several tests also query the tables directly, where the listing would hide a
 * duplicate row.
 */
#include "core/booking_store.h"

#include <gtest/gtest.h>

#include "tests/bookings/booking_fixture.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// One line per listed journey: day|time|origin|destination|active|return|status.
std::vector<std::string> lines(const std::vector<BookingJourney>& journeys) {
  // Puts active before is_return, both as 0 or 1, so "1|0" reads as an active outbound journey.
  std::vector<std::string> out;
  for (const auto& j : journeys) {
    out.push_back(j.departure_date + "|" + j.departure_time + "|" + j.origin_name + "|" +
                  j.destination_name + "|" + std::to_string(j.active) + "|" +
                  std::to_string(j.is_return) + "|" + j.status);
  }
  return out;
}

using ImportTest = BookingTest;

TEST_F(ImportTest, SecondRefreshWithinFiveMinutesIsAnsweredFromTheDatabase) {
  const auto first = refresh_online_bookings(config(), db(), options());
  // B-2 lies in 2020, which leaves two of three bookings and three of four journeys in the future.
  // The duration is 250 ms because the monotonic clock is read exactly twice, once at each end.
  EXPECT_EQ(ordered_json(first), ordered_json::parse(R"({
    "online_bookings": 3, "online_journeys": 4, "future_bookings": 2, "future_journeys": 3,
    "journeys_saved": 4, "journeys_deactivated": 0, "duration_ms": 250,
    "cache_age_seconds": 0, "cache_remaining_seconds": 300, "served_from_cache": 0})"));
  EXPECT_EQ(session_entries(), 1U);

  // One second before the window closes. The totals are repeated from the database, while
  // journeys_saved is 0 because this call stores nothing.
  advance(299s);
  const auto second = refresh_online_bookings(config(), db(), options());
  EXPECT_EQ(ordered_json(second), ordered_json::parse(R"({
    "online_bookings": 3, "online_journeys": 4, "future_bookings": 2, "future_journeys": 3,
    "journeys_saved": 0, "journeys_deactivated": 0, "duration_ms": 250,
    "cache_age_seconds": 299, "cache_remaining_seconds": 1, "served_from_cache": 1})"));
  EXPECT_EQ(session_entries(), 1U);

  const auto runs = query(
      "SELECT source_type, source_ref, records_seen, journeys_saved, note "
      "FROM import_runs");
  // Still one run after two refreshes: an answer from the cache is not recorded, so it cannot
  // prolong its own window.
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].text("source_type"), "online-readonly");
  EXPECT_EQ(runs[0].text("source_ref"), "meineFähre");
  EXPECT_EQ(runs[0].integer("records_seen"), 4);
  EXPECT_EQ(runs[0].integer("journeys_saved"), 4);
  EXPECT_EQ(runs[0].text("note"), "Nur clientData gelesen; 2 zukünftige Buchungen");

  // At exactly 300 seconds the window is over and a second session is opened.
  advance(1s);
  EXPECT_EQ(refresh_online_bookings(config(), db(), options()).served_from_cache, 0);
  EXPECT_EQ(session_entries(), 2U);
}

TEST_F(ImportTest, JourneyMissingFromThePortalTurnsInactiveAndComesBack) {
  refresh_online_bookings(config(), db(), options());
  // The portal now lists B-1 without its return trip and B-2 no longer.
  gateway_->answer_with(CLIENT_DATA_PATH, {200, "application/json", R"({"booking_list": [
    {"booking_number": "B-1", "trips": {"0": {"date": "2030-06-03", "departure_time": "10:31",
      "departure_harbor": "DEDAG", "arrival_harbor": "DEWYK"}}},
    {"booking_number": "B-3", "date": "2030-06-07", "time": "07:30", "origin": "DEDAG",
     "destination": "DEWYK"}]})"});
  // Moves past the cache window; otherwise the changed answer would not be fetched at all.
  advance(301s);
  const auto second = refresh_online_bookings(config(), db(), options());
  // The return trip of B-1 and the whole of B-2 are gone from the list. Their rows are switched
  // off, not deleted.
  EXPECT_EQ(second.journeys_deactivated, 2);
  EXPECT_EQ(second.journeys_saved, 2);
  EXPECT_EQ(
      lines(get_bookings(std::nullopt, true, std::nullopt, db())),
      (std::vector<std::string>{"2030-06-03|10:30|Dagebüll|Wyk / Föhr|1|0|Gebucht (online)",
                                "2030-06-07|07:30|Dagebüll|Wyk / Föhr|1|0|Gebucht (online)"}));
  // B-3 appears once, although the first import gave its day as 07.06.2030 with harbour names and
  // the second as 2030-06-07 with codes. Both forms are normalised before journeys are matched.
  EXPECT_EQ(lines(get_bookings(std::nullopt, false, std::nullopt, db())),
            (std::vector<std::string>{
                "2020-01-01|07:30|Dagebüll|Wyk / Föhr|0|0|Gebucht (online)",
                "2030-06-03|10:30|Dagebüll|Wyk / Föhr|1|0|Gebucht (online)",
                "2030-06-05|16:00|Wyk / Föhr|Dagebüll|0|1|Gebucht (online, Rückfahrt)",
                "2030-06-07|07:30|Dagebüll|Wyk / Föhr|1|0|Gebucht (online)"}));

  // Brings back the scenario's own booking list with all four journeys.
  gateway_->clear_answer(CLIENT_DATA_PATH);
  advance(301s);
  const auto third = refresh_online_bookings(config(), db(), options());
  EXPECT_EQ(third.journeys_deactivated, 0);
  EXPECT_EQ(get_bookings(std::nullopt, true, std::nullopt, db()).size(), 4U);
  // The returning journeys reactivate their old rows; a count above 4 would mean they had been
  // inserted anew.
  EXPECT_EQ(query("SELECT COUNT(*) AS n FROM booking_journeys")[0].integer("n"), 4);
}

TEST_F(ImportTest, GatewayFailureStoresNothingAndLeavesNoCache) {
  refresh_online_bookings(config(), db(), options());
  advance(301s);
  gateway_->fail_with_status(CLIENT_DATA_PATH, 500);
  // The error reaches the caller, and the journeys of the first import stay active. A failed fetch
  // must not be taken for an empty booking list, which would deactivate them.
  EXPECT_THROW(refresh_online_bookings(config(), db(), options()), HttpError);
  EXPECT_EQ(get_bookings(std::nullopt, true, std::nullopt, db()).size(), 4U);
  EXPECT_EQ(query("SELECT COUNT(*) AS n FROM import_runs")[0].integer("n"), 1);

  // No run was recorded, so the next refresh goes to the gateway again.
  gateway_->clear_answer(CLIENT_DATA_PATH);
  EXPECT_EQ(refresh_online_bookings(config(), db(), options()).served_from_cache, 0);
  // The failed attempt counts as well, since its session was entered before the client data was
  // requested.
  EXPECT_EQ(session_entries(), 3U);
}

TEST_F(BookingTest, CacheWindowReadsTheLastRunsFinishTime) {
  struct Case {
    const char* name;
    std::string finished_at;
    std::optional<std::int64_t> age;
  };
  // The first 19 characters hold date and time down to the second; cutting there removes the
  // offset.
  const std::string local_stamp = iso_timestamp(now_ - 10s).substr(0, 19);
  // A finish time 5 seconds ahead is treated as age 0, but one an hour ahead gives no cache.
  // Without that limit, setting the clock back would keep an old import valid for far too long.
  const Case cases[] = {
      {"with offset", iso_timestamp(now_ - 299s), 299},
      {"without offset counts as local time", local_stamp, 10},
      {"window over", iso_timestamp(now_ - 300s), std::nullopt},
      {"slightly ahead", iso_timestamp(now_ + 5s), 0},
      {"far ahead after the clock was set back", iso_timestamp(now_ + 1h), std::nullopt},
      {"unreadable", "gestern", std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty database, so that a run from the previous case cannot answer.
    std::filesystem::remove(db());
    // A run from another source with the later finish time. If the lookup did not filter by
    // source, it would find this one, an hour ahead, and the cases that expect an age would fail.
    _save_import_run("manual", "x", iso_timestamp(now_), iso_timestamp(now_ + 1h), 0, 0, "", db());
    _save_import_run(ONLINE_SOURCE_TYPE, ONLINE_RUN_REF, c.finished_at, c.finished_at, 0, 0, "",
                     db());
    const auto cached = _cached_online_booking_counts(db(), now_);
    ASSERT_EQ(cached.has_value(), c.age.has_value()) << c.name;
    if (cached) {
      EXPECT_EQ(cached->cache_age_seconds, *c.age) << c.name;
      // Age and remaining time add up to the 300 seconds of the window.
      EXPECT_EQ(cached->cache_remaining_seconds, 300 - *c.age) << c.name;
    }
  }
}

TEST_F(BookingTest, SavingKeepsIdentityAndNeverDeactivates) {
  // Number, time and harbours are fixed here, so the day is the one part of the identity that the
  // calls can change.
  const auto save = [&](const std::string& day, const std::string& status, bool is_return,
                        bool active, const std::string& ref, const std::string& label) {
    return save_booking_journey("B-9", day, "10:30", "Wyk", "Amrum", status, is_return, active,
                                "manual", ref, label, db(), now_);
  };
  // An unreadable day is turned down before the database is opened, so not even the file comes
  // into being.
  EXPECT_FALSE(save("1.7.2030 10:30", "x", false, true, "r", "l"));
  EXPECT_FALSE(std::filesystem::exists(db()));

  // Three spellings of the same day address one row. It starts inactive, the second save activates
  // it, and the third passes false without switching it off again.
  EXPECT_TRUE(save("01.07.30", "Gebucht", false, false, "r1", "Erst"));
  EXPECT_TRUE(save("2030-07-01", "Geändert", true, true, "r1", "Zweit"));
  EXPECT_TRUE(save("01.07.2030", "Zuletzt", true, false, "r2", "Dritt"));

  const auto journeys = get_bookings(std::nullopt, false, std::nullopt, db());
  // The status is the latest one and active stays 1, but is_return keeps the 0 of the first save
  // although both later saves passed true.
  EXPECT_EQ(lines(journeys),
            (std::vector<std::string>{"2030-07-01|10:30|Wyk / Föhr|Wittdün / Amrum|1|0|Zuletzt"}));
  ASSERT_EQ(journeys.size(), 1U);
  // The key is built from the normalised day and the full harbour names, not from the short names
  // given to save.
  EXPECT_EQ(journeys[0].journey_key,
            _journey_key("B-9", "2030-07-01", "10:30", "Wyk / Föhr", "Wittdün / Amrum"));
  // Two source rows of the same type are listed as one type.
  EXPECT_EQ(journeys[0].source_types, "manual");
  EXPECT_EQ(
      query("SELECT source_ref, source_label FROM booking_sources ORDER BY source_ref").size(), 2U);
  // Saving again under r1 replaced its label and added no row; r2 is the second row.
  EXPECT_EQ(query("SELECT source_label FROM booking_sources WHERE source_ref = 'r1'")[0].text(
                "source_label"),
            "Zweit");
}

TEST_F(BookingTest, ListingHonoursHistoryBoundOrderAndSources) {
  struct Journey {
    const char* day;
    const char* time;
    const char* origin;
    bool active;
  };
  // Covers both sides of the history bound, an inactive journey, and one time written as 9:05 and
  // as 09:05.
  for (const Journey& j :
       {Journey{"2025-07-02", "08:00", "Dagebüll", true},
        Journey{"2025-07-03", "08:00", "Dagebüll", true},
        Journey{"2025-07-10", "9:05", "Wyk", true}, Journey{"2025-07-10", "10:00", "Wyk", false},
        Journey{"2025-07-10", "09:05", "Dagebüll", true},
        Journey{"2025-07-11", "07:00", "Amrum", true}}) {
    save_booking_journey("B", j.day, j.time, j.origin, "Hooge", "s", false, j.active,
                         "online-readonly", "ref", "Online angezeigt", db(), now_);
  }
  // The same journey from a second source: it adds a source to the existing row and must not
  // appear as a second journey.
  save_booking_journey("B", "2025-07-03", "08:00", "Dagebüll", "Hooge", "s", false, true, "manual",
                       "ref", "Handeingabe", db(), now_);

  const auto days = [&](std::optional<int> history, bool active_only) {
    std::vector<std::string> out;
    for (const auto& j : get_bookings(std::nullopt, active_only, history, db(), "2025-07-10")) {
      out.push_back(j.departure_date + " " + j.departure_time + " " + j.origin_name);
    }
    return out;
  };
  // Seven days before 2025-07-10 is 2025-07-03, which is still included; the 2nd drops out. The
  // inactive journey at 10:00 is missing too.
  EXPECT_EQ(days(7, true), (std::vector<std::string>{
                               "2025-07-03 08:00 Dagebüll", "2025-07-10 09:05 Dagebüll",
                               "2025-07-10 9:05 Wyk / Föhr", "2025-07-11 07:00 Wittdün / Amrum"}));
  // A negative history acts like 0. Taken literally, -3 would move the bound to 2025-07-13 and
  // leave the list empty.
  EXPECT_EQ(days(-3, true),
            (std::vector<std::string>{"2025-07-10 09:05 Dagebüll", "2025-07-10 9:05 Wyk / Föhr",
                                      "2025-07-11 07:00 Wittdün / Amrum"}));
  // Without a bound and with inactive journeys there are six, although seven saves were made.
  EXPECT_EQ(days(std::nullopt, false).size(), 6U);
  EXPECT_EQ(get_bookings("2025-07-10", false, std::nullopt, db()).size(), 3U);

  const auto both = get_bookings("2025-07-03", true, std::nullopt, db());
  ASSERT_EQ(both.size(), 1U);
  // The order in which the sources are joined is not fixed, so either one is accepted.
  EXPECT_TRUE(both[0].source_types == "online-readonly,manual" ||
              both[0].source_types == "manual,online-readonly")
      << both[0].source_types;
  EXPECT_TRUE(both[0].source_labels == "Online angezeigt,Handeingabe" ||
              both[0].source_labels == "Handeingabe,Online angezeigt")
      << both[0].source_labels;

  // The 3rd counts once despite its two sources, and the 10th counts two because its third journey
  // is inactive.
  EXPECT_EQ(booking_counts_by_date(7, db(), "2025-07-10"),
            (std::map<std::string, std::int64_t>{
                {"2025-07-03", 1}, {"2025-07-10", 2}, {"2025-07-11", 1}}));
}

}  // namespace
}  // namespace faehre::testing
