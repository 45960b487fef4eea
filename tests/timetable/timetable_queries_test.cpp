/*
 * Checks what the timetable store gives back after rows were saved: sailings marked as departed,
 * sorted listings, the change log, the freshness of a route day, the timeline of observations and
 * the default database. The tests save under one chosen moment and mostly read under another, so
 * the distance between the two decides what counts as past or stale. Some reads use plain SQL,
 * because a listing would itself mark past sailings.
 */
#include "tests/timetable/timetable_fixture.h"

namespace faehre {
namespace {
using nlohmann::ordered_json;
using testing::DAY;
using testing::DESTINATION;
using testing::ORIGIN;
using testing::SOURCE;
using Timetable = testing::TimetableTest;

using testing::local;

// The day and time that identify a row, and the four columns that marking writes. The defaulted
// comparison covers all six, so a departed row whose stamp alone was renewed would still show.
struct Marked {
  std::string travel_date, departure_time, status_code, status, summary, last_changed_at;
  bool operator==(const Marked&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Marked& m) {
  return os << m.travel_date << " " << m.departure_time << " " << m.status_code << "/" << m.status
            << "/" << m.summary << "/" << m.last_changed_at;
}

class Departures : public Timetable {
 protected:
  void SetUp() override {
    Timetable::SetUp();
    // Saved the evening before, so nothing has departed at save time.
    const TimePoint evening = local(2025, 6, 1, 20, 0);
    // Already past at the saving moment, 1 June 20:00, yet still open afterwards: the first
    // marking in the tests counts this row among its five. A save stores what it is given and
    // leaves the marking to later calls.
    save({row("23:59")}, evening, "2025-05-31");
    auto departed = row("6:00", "", "DEP");
    departed.status = "Abgefahren";
    // " 9:45" has a leading blank and must still be understood as a time; "nach Bedarf" is no time
    // and must not count as past.
    save({row("9:30"), row(" 9:45"), row("10:00"), row("10:01"), row("nach Bedarf"), departed},
         evening);
    save({row("0:00")}, evening, "2025-06-03");
    // Another direction of the same day: marking covers the whole file.
    save_timetable(DAY, DESTINATION, ORIGIN, std::vector{row("8:00")}, SOURCE, db(), evening);
    // A day the gateway never writes; it cannot be judged and stays.
    save({row("1:00")}, evening, "02.06.2025");
    // Gives the row that arrived as departed a summary and stamp of its own. If marking touched it
    // again, both would be overwritten and the comparison would fail.
    exec(
        "UPDATE sailings SET change_summary = 'alt', last_changed_at = 'früher' "
        "WHERE status_code = 'DEP'");
  }

  // Reads by SQL, since get_sailings would mark rows while listing them. The sort is by text:
  // "02.06.2025" comes before "2025-05-31", and DEDAG before DEWYK, so the 8:00 sailing of the
  // opposite direction follows the other rows of its day.
  std::vector<Marked> all() {
    std::vector<Marked> out;
    for (const auto& r : query("SELECT * FROM sailings ORDER BY travel_date, origin, id")) {
      out.push_back({r.text("travel_date"), r.text("departure_time"), r.text("status_code"),
                     r.text("status"), r.text("change_summary"), r.text("last_changed_at")});
    }
    return out;
  }
};

TEST_F(Departures, PastSailingsAreMarkedOnceByTheLocalClock) {
  const auto changes_before = query("SELECT * FROM sailing_changes").size();
  const std::string stamp = "2025-06-02T10:00:30+02:00";
  const auto dep = [&](const char* day, const char* time) {
    return Marked{day, time, "DEP", "Abgefahren", DEPARTED_SUMMARY, stamp};
  };
  const auto open = [](const char* day, const char* time) {
    return Marked{day, time, "OK", "frei", "", ""};
  };

  // The five are 23:59 of 31 May, then 9:30, 9:45 and 10:00 in one direction and 8:00 in the
  // other. 10:00 counts as past within its own minute, 10:01 does not, and 6:00 was departed
  // before.
  EXPECT_EQ(mark_departed_sailings(db(), local(2025, 6, 2, 10, 0, 30)), 5);
  const std::vector<Marked> expected = {
      open("02.06.2025", "1:00"), dep("2025-05-31", "23:59"),
      dep(DAY, "9:30"),           dep(DAY, " 9:45"),
      dep(DAY, "10:00"),          open(DAY, "10:01"),
      open(DAY, "nach Bedarf"),   {DAY, "6:00", "DEP", "Abgefahren", "alt", "früher"},
      dep(DAY, "8:00"),           open("2025-06-03", "0:00"),
  };
  EXPECT_EQ(all(), expected);
  EXPECT_EQ(query("SELECT * FROM sailing_changes").size(), changes_before);

  // Nothing is marked twice; a minute later only 10:01 follows.
  EXPECT_EQ(mark_departed_sailings(db(), local(2025, 6, 2, 10, 0, 59)), 0);
  EXPECT_EQ(all(), expected);
  EXPECT_EQ(mark_departed_sailings(db(), local(2025, 6, 2, 10, 1)), 1);
  EXPECT_EQ(all()[5], (Marked{DAY, "10:01", "DEP", "Abgefahren", DEPARTED_SUMMARY,
                              "2025-06-02T10:01:00+02:00"}));
}

TEST_F(Departures, ListingMarksTheWholeFileAlsoWhatASaveBroughtBack) {
  const auto listed = get_sailings(DAY, ORIGIN, DESTINATION, db(), local(2025, 6, 2, 10, 0));
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0].departure_time, "nach Bedarf");
  EXPECT_EQ(listed[1].departure_time, "6:00");
  EXPECT_EQ(listed[2].status_code, "DEP");
  EXPECT_EQ(listed[5].status_code, "OK");
  EXPECT_EQ(get_sailings(DAY, DESTINATION, ORIGIN, db())[0].status_code, "DEP");

  // The gateway still reports 9:30 as bookable: a new answer stores it so,
  // and the next listing marks it again.
  save({row("9:30"), row("10:01")}, local(2025, 6, 2, 10, 5));
  // The save replaced the six rows of this direction by two, and 9:30 lost its mark with that.
  // 10:01 has passed in the meantime, so both rows get the stamp of this listing, 10:06, and not
  // the 10:00 of the first one.
  const auto again = get_sailings(DAY, ORIGIN, DESTINATION, db(), local(2025, 6, 2, 10, 6));
  ASSERT_EQ(again.size(), 2u);
  for (const auto& s : again) {
    EXPECT_EQ(s.status_code, "DEP") << s.departure_time;
    EXPECT_EQ(s.change_summary, DEPARTED_SUMMARY);
    EXPECT_EQ(s.last_changed_at, "2025-06-02T10:06:00+02:00");
  }
}

TEST_F(Departures, SeveralRouteDaysAreListedLikeOneByOneInTheOrderAsked) {
  // One fixed moment for both ways of reading: the first call marks and stamps, the later ones
  // find nothing left to mark, so the stamps cannot differ.
  const auto moment = local(2025, 6, 2, 10, 0);
  // The first route day is asked again at the end, and one day has no data. Result i must still
  // belong to query i.
  const std::vector<RouteDayQuery> days = {{DAY, DESTINATION, ORIGIN},
                                           {DAY, ORIGIN, DESTINATION},
                                           {"2025-06-09", ORIGIN, DESTINATION},
                                           {DAY, DESTINATION, ORIGIN}};
  const auto together = get_sailings_of_route_days(days, db(), moment);
  ASSERT_EQ(together.size(), days.size());
  EXPECT_EQ(together[1].size(), 6u);
  EXPECT_TRUE(together[2].empty());
  for (std::size_t i = 0; i < days.size(); ++i) {
    const auto alone =
        get_sailings(days[i].travel_date, days[i].origin, days[i].destination, db(), moment);
    ASSERT_EQ(together[i].size(), alone.size()) << i;
    for (std::size_t k = 0; k < alone.size(); ++k) {
      EXPECT_EQ(ordered_json(together[i][k]), ordered_json(alone[k])) << i << "/" << k;
    }
  }
}

// Marked and future sailings are never read again: the candidates come from
// the partial index of open sailings alone.
TEST_F(Departures, TheCandidateReadStaysOnTheIndexOfOpenSailings) {
  std::string plan;
  for (const auto& r : query(std::string("EXPLAIN QUERY PLAN ") + detail::PENDING_DEPARTURES_SQL)) {
    plan += r.text("detail") + "\n";
  }
  // COVERING means that the index alone answers the query, without reading the table. SQLite uses
  // a partial index only if the query's condition implies that of the index, so a changed WHERE
  // clause or an extra column can break this.
  EXPECT_NE(plan.find("COVERING INDEX ix_sailings_pending_departure"), std::string::npos) << plan;
}

TEST_F(Timetable, SailingsAreListedInDepartureOrder) {
  // Sorted as text, 10:00 would come before 7:05. The expected order follows the clock, whichever
  // way the hour is spelled, and puts the row without a readable time first.
  save({row("10:00"), row("12:15"), row("7:05"), row("9:30"), row("ohne Zeit"), row("07:00")},
       local(2025, 6, 1, 8, 0));
  std::vector<std::string> order;
  for (const auto& s : get_sailings(DAY, ORIGIN, DESTINATION, db(), local(2025, 6, 1, 8, 0))) {
    order.push_back(s.departure_time);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"ohne Zeit", "07:00", "7:05", "9:30", "10:00", "12:15"}));
  EXPECT_TRUE(get_sailings(DAY, DESTINATION, ORIGIN, db()).empty());
}

// Every column carries its own value, so a field read into the wrong member
// or written under the wrong key shows.
TEST_F(Timetable, BothReadersAndTheRecordFollowTheColumnsOfTheTable) {
  // The insert goes past save_timetable, so the tables have to be created first.
  initialize_database(db());
  exec(
      "INSERT INTO sailings (id, travel_date, origin, destination, departure_time, "
      "arrival_time, duration_min, vessel_code, vessel_name, voyage_number, status_code, "
      "status, last_changed_at, change_summary, fetched_at, source) VALUES (41, '2025-06-02', "
      "'DEDAG', 'DEWYK', 'a', 'b', 7, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k')");
  const auto stored = query("SELECT * FROM sailings");
  ASSERT_EQ(stored.size(), 1u);
  ordered_json expected = ordered_json::object();
  // Built from the table itself, so a new column shows up here until the record and both readers
  // know it. ordered_json keeps the insertion order, so comparing the text also checks the order
  // of the keys.
  for (std::size_t i = 0; i < stored[0].size(); ++i) {
    const auto& value = stored[0].at(i);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      expected[stored[0].columns()[i]] = *number;
    } else {
      expected[stored[0].columns()[i]] = sqlite::value_text(value);
    }
  }
  const auto listed = get_sailings(DAY, ORIGIN, DESTINATION, db(), local(2025, 6, 1, 8, 0));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(ordered_json(listed[0]).dump(), expected.dump());
  EXPECT_EQ(ordered_json(sailing_from_row(stored[0])).dump(), expected.dump());
}

TEST_F(Timetable, ChangesAreListedNewestFirstWithALimitOfAtLeastOne) {
  // The first save of the route day logs nothing; the three entries come from the two later saves.
  save({row("7:05"), row("10:00")}, local(2025, 6, 1, 8, 0));
  save({row("7:05", "", "OVB")}, local(2025, 6, 1, 9, 0));  // changed 7:05, removed 10:00
  save({row("7:05", "", "OK")}, local(2025, 6, 1, 10, 0));  // changed 7:05
  std::vector<std::string> all;
  for (const auto& c : get_sailing_changes(std::nullopt, db())) {
    all.push_back(c.changed_at.substr(11, 5) + " " + c.change_type + " " + c.departure_time);
  }
  EXPECT_EQ(all, (std::vector<std::string>{"10:00 changed 7:05", "09:00 removed 10:00",
                                           "09:00 changed 7:05"}));
  // Limits below one are raised to one, so 0 and -3 give one entry; 10 gives the three there are.
  for (const auto& [limit, count] : {std::pair{0, 1u}, {-3, 1u}, {2, 2u}, {10, 3u}}) {
    EXPECT_EQ(get_sailing_changes(limit, db()).size(), count) << limit;
  }
  const auto newest = get_sailing_changes(1, db()).at(0);
  EXPECT_EQ(ordered_json(newest).dump(),
            ordered_json({{"id", newest.id},
                          {"travel_date", DAY},
                          {"origin", ORIGIN},
                          {"destination", DESTINATION},
                          {"departure_time", "7:05"},
                          {"voyage_number", ""},
                          {"change_type", "changed"},
                          {"old_status_code", "OVB"},
                          {"new_status_code", "OK"},
                          {"summary", "Geändert: Kfz-Buchbarkeit von „ausgebucht“ zu „frei“"},
                          {"changed_at", "2025-06-01T10:00:00+02:00"}})
                .dump());
}

TEST_F(Timetable, FreshnessComparesTheFetchTimeWithTheLocalClock) {
  // The age is measured against this moment: with a limit of 10.0 / 60 hours, ten minutes, 10:00
  // is the oldest fresh time.
  const TimePoint now = local(2025, 6, 2, 10, 10);
  EXPECT_FALSE(coverage_is_fresh(DAY, ORIGIN, DESTINATION, 3.0, db(), now));  // never fetched
  save({row("7:05")}, now);
  struct Case {
    const char* fetched_at;
    double max_age_hours;
    bool fresh;
  };
  const Case cases[] = {
      {"2025-06-02T10:11:00+02:00", 10.0 / 60, true},   // a minute in the future
      {"2025-06-02T10:00:00+02:00", 10.0 / 60, true},   // exactly at the limit
      {"2025-06-02T09:59:00+02:00", 10.0 / 60, false},  // eleven minutes ago
      {"2025-06-02T10:01:00", 10.0 / 60, true},         // no offset: local time
      {"2025-06-02T08:05:00Z", 10.0 / 60, true},        // 10:05 in Germany
      {"2025-06-02T10:05:00Z", 10.0 / 60, true},        // two hours ahead
      {"2025-06-02T08:05:00", 10.0 / 60, false},        // local 8:05, not UTC
      {"2025-06-02T07:10:00+02:00", 3.0, true},
      {"2025-06-02T07:09:59+02:00", 3.0, false},
      {"2025-06-02T10:10:00+02:00", -1.0, true},  // a negative limit counts as 0
      {"2025-06-02T10:09:59+02:00", -1.0, false},
      {"gestern", 24.0, false},
      {"", 24.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fetched_at);
    with_connection(db(), [&](sqlite::Connection& conn) {
      // The save left a single coverage row, so no WHERE is needed. Writing the column directly
      // allows forms such as a missing offset or a word that is no time, which is not fresh even
      // within 24 hours.
      conn.execute("UPDATE timetable_coverage SET fetched_at = ?1", c.fetched_at);
    });
    EXPECT_EQ(coverage_is_fresh(DAY, ORIGIN, DESTINATION, c.max_age_hours, db(), now), c.fresh);
  }
}

TEST_F(Timetable, ObservationTimelineListsTheBatchesOfTheGivenDays) {
  // Saved against the order of observation, 9:00 before 8:00 before 7:00. The timeline must sort
  // by the observed moment, not by save order or travel day.
  save({row("10:00", "B"), row("7:05", "A")}, local(2025, 6, 1, 9, 0));
  save({}, local(2025, 6, 1, 8, 0));  // earlier observation, empty answer
  save({row("12:00")}, local(2025, 6, 1, 7, 0), "2025-06-03");
  save({row("12:00")}, local(2025, 6, 1, 7, 0), "2025-06-04");

  // The time behind a day is cut off, the empty entry is skipped and a repeated day counts once.
  // That leaves 2 and 3 June with three batches, the empty answer among them; 4 June was not asked
  // for.
  const auto timeline = sailing_observation_timeline(
      std::vector<std::string>{"2025-06-02T00:00:00", "", "2025-06-03", "2025-06-02"}, db());
  ASSERT_EQ(timeline.size(), 3u);
  EXPECT_EQ(timeline[0].travel_date, "2025-06-03");
  EXPECT_EQ(timeline[1].observed_at, "2025-06-01T08:00:00+02:00");
  EXPECT_TRUE(timeline[1].rows.empty());
  ASSERT_EQ(timeline[2].rows.size(), 2u);
  EXPECT_EQ(timeline[2].rows[0].departure_time, "10:00");  // text order, as stored
  EXPECT_EQ(timeline[2].rows[1].voyage_number, "A");
  EXPECT_EQ(timeline[2].rows[0].batch_id, timeline[2].id);

  const auto j = ordered_json(timeline[1]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "observed_at", "travel_date", "origin", "destination",
                                      "result_count", "source", "legacy_snapshot", "rows"}));

  EXPECT_EQ(
      sailing_observation_timeline(std::vector<Day>{*parse_iso_day("2025-06-04")}, db()).size(),
      1u);
}

TEST_F(Timetable, ObservationTimelineWithoutDaysLeavesTheFileAlone) {
  // Without a usable day the function has to return before it opens the database, since opening
  // could create the file.
  EXPECT_TRUE(sailing_observation_timeline(std::vector<std::string>{"", ""}, db()).empty());
  EXPECT_TRUE(sailing_observation_timeline(std::vector<std::string>{}, db()).empty());
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(Timetable, OperationsUseTheTimetableDatabaseByDefault) {
  // Neither source nor database is given, so both defaults apply. The reservation database must
  // not receive the coverage.
  save_timetable(DAY, ORIGIN, DESTINATION, std::vector<GatewayTimetableRow>{row("7:05")});
  EXPECT_TRUE(std::filesystem::exists(paths::DB_PATH()));
  EXPECT_EQ(coverage_info(DAY, ORIGIN, DESTINATION)->source, SOURCE_URL());
  EXPECT_FALSE(has_coverage(DAY, ORIGIN, DESTINATION, paths::RESERVATION_DB_PATH()));
}

}  // namespace
}  // namespace faehre
