/*
 * Covers the stored side of the watches: which sailings may be watched, how adding, toggling and
 * ending change a row, and which rows are listed or due. Rows are kept when a watch ends; active
 * is set to 0 and a later add revives the same row. Times are stored as written but compared as
 * minutes in the lookup, so several cases mix 7:05 and 07:05. Listing with active_only and
 * selecting due watches also write, because they end watches that no longer make sense, so tests
 * read the rows after those calls.
 */
#include <gtest/gtest.h>

#include "tests/watches/watch_fixture.h"
#include "watch/availability_watches.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// A sailing is accepted when its status means fully booked, its day, ports and time can be read,
// and no booking exists for it. Anything else counts as skipped and raises no error.
TEST_F(WatchTest, OnlyFullyBookedReadableUnbookedSailingsAreWatched) {
  // The booking holds port names while the sailings hold codes, so the two must be matched across
  // both forms. It rules out 7:05 as well as 07:05, but not the return direction at the same time.
  book("2030-06-03", "07:05", "Dagebüll", "Wyk");
  struct Case {
    ordered_json sailing;
    bool watched;
  };
  // The cases share one database. The accepted ones differ in day, direction or time, so each
  // counts as added and none as an update of an earlier row. Case and outer spaces of the status
  // code do not matter, and the day may come under the key date. DEP alone is not enough, a day
  // such as 30 February is refused, and 24:00 and 12:60 are outside the clock.
  const Case cases[] = {
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "10:30", "OVB"), true},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "10:45", "ovb"), true},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "11:00", " DEP30"), true},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "11:15", "OK"), false},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "11:30", "DEP"), false},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "11:45", ""), false},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "7:05", "OVB"), false},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "07:05", "OVB"), false},
      {sailing_record("2030-06-03", "DEWYK", "DEDAG", "07:05", "OVB"), true},
      {sailing_record("03.06.2030", "DEDAG", "DEWYK", "12:00", "OVB"), false},
      {sailing_record("2030-02-30", "DEDAG", "DEWYK", "12:00", "OVB"), false},
      {sailing_record("2030-06-03", "DEDAG", "DEDAG", "12:00", "OVB"), false},
      {sailing_record("2030-06-03", "DEDAG", "XXXXX", "12:00", "OVB"), false},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "24:00", "OVB"), false},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "12:60", "OVB"), false},
      {sailing_record("2030-06-03", "DEDAG", "DEWYK", "später", "OVB"), false},
      {ordered_json{{"date", "2030-06-04"},
                    {"origin", "DEDAG"},
                    {"destination", "DEWYK"},
                    {"departure_time", "12:00"},
                    {"status_code", "OVB"}},
       true},
      {ordered_json::array(), false},
  };
  for (const auto& c : cases) {
    const auto result =
        add_availability_watches(std::vector<ordered_json>{c.sailing}, OWNER, 1440, "", db(), now_);
    EXPECT_EQ(result.added, c.watched ? 1 : 0) << c.sailing.dump();
    EXPECT_EQ(result.skipped, c.watched ? 0 : 1) << c.sailing.dump();
  }
  // This row was added as ovb with an empty status. It is stored in capitals, and the label is
  // filled in from the code.
  const auto rows = query(
      "SELECT travel_date, last_status_code, last_status FROM availability_watches "
      "WHERE departure_time = '10:45'");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].text("last_status_code"), "OVB");
  EXPECT_EQ(rows[0].text("last_status"), status_label("OVB").value());
  // The record that used the key date must have landed in travel_date.
  EXPECT_EQ(query("SELECT id FROM availability_watches WHERE travel_date = '2030-06-04'").size(),
            1U);
}

TEST_F(WatchTest, RefusedIdentifierOrIntervalWritesNothing) {
  struct Case {
    const char* installation_id;
    int interval;
    const char* message;  // nothing when accepted
  };
  // The accepted case has to stay last. Each refusal also expects that no database file exists,
  // and the first successful add creates it.
  const Case cases[] = {
      {OWNER, 15, "Das Prüfintervall ist nicht freigegeben."},
      {OWNER, 0, "Das Prüfintervall ist nicht freigegeben."},
      {OWNER, 5, "Das Prüfintervall ist nicht freigegeben."},
      {"keine-uuid", 1440, WATCH_INSTALLATION_ID_INVALID},
      {"", 1440, WATCH_INSTALLATION_ID_INVALID},
      {OWNER, 10, nullptr},
  };
  const auto record = sailing_record("2030-06-03", "DEDAG", "DEWYK", "10:30", "OVB");
  for (const auto& c : cases) {
    try {
      const auto result = add_availability_watches(std::vector<ordered_json>{record},
                                                   c.installation_id, c.interval, "", db(), now_);
      // Reaching this line means nothing was thrown, which is right only for the case without a
      // message.
      EXPECT_EQ(c.message, nullptr) << c.installation_id << " " << c.interval;
      EXPECT_EQ(result.added, 1);
    } catch (const InvalidInput& e) {
      ASSERT_NE(c.message, nullptr) << c.installation_id << " " << c.interval;
      EXPECT_STREQ(e.what(), c.message);
      // Identifier and interval are checked before the database is opened, so a refusal leaves no
      // file behind.
      EXPECT_FALSE(std::filesystem::exists(db()));
    }
  }
  EXPECT_EQ(
      query("SELECT interval_minutes FROM availability_watches")[0].integer("interval_minutes"),
      10);
}

// Adding a known departure updates its row. Status, interval and active are renewed, while the
// creation time and the results of earlier checks stay.
TEST_F(WatchTest, AddingAgainRevivesTheRowAndKeepsItsHistory) {
  const auto record = sailing_record("2030-06-03", "DEDAG", "DEWYK", "10:30", "OVB", "ausgebucht");
  auto first = add_availability_watches(std::vector<ordered_json>{record}, OWNER, 1440,
                                        "  Jörg.Ähnlich@Example.ORG ", db(), now_);
  EXPECT_EQ(first.added, 1);
  const auto id = query("SELECT id FROM availability_watches")[0].integer("id");
  // The address is stored trimmed and in lower case, umlauts included.
  EXPECT_EQ(watch_row(id).text("email_address"), "jörg.ähnlich@example.org");
  {
    // These words are no real times. They only have to come back unchanged, which shows that the
    // second add does not write these columns.
    sqlite::Connection c(db());
    c.execute(
        "UPDATE availability_watches SET last_checked_at = 'geprüft', "
        "became_available_at = 'frei' WHERE id = ?1",
        id);
  }
  // The one hour steps keep the stamps of creating, notifying and adding again apart.
  advance(1h);
  ASSERT_TRUE(mark_watch_notified(id, db(), now_));
  EXPECT_EQ(watch_row(id).integer("active"), 0);
  EXPECT_EQ(watch_row(id).text("notification_sent_at"), stamp());

  advance(1h);
  // The second record has a new status code, a shorter interval, and neither a status text nor an
  // address.
  auto second = add_availability_watches(
      std::vector<ordered_json>{sailing_record("2030-06-03", "DEDAG", "DEWYK", "10:30", "DEP30")},
      OWNER, 60, "", db(), now_);
  EXPECT_EQ(ordered_json(second).dump(), R"({"added":0,"updated":1,"skipped":0})");
  auto row = watch_row(id);
  EXPECT_EQ(row.integer("active"), 1);
  // Two hours have passed since the first add, so this is still its time.
  EXPECT_EQ(row.text("created_at"), stamp(2h));
  EXPECT_EQ(row.text("updated_at"), stamp());
  // An empty address leaves the stored one in place; the add further down shows that a given one
  // replaces it.
  EXPECT_EQ(row.text("email_address"), "jörg.ähnlich@example.org");
  EXPECT_EQ(row.integer("interval_minutes"), 60);
  EXPECT_EQ(row.text("last_status_code"), "DEP30");
  EXPECT_EQ(row.text("last_status"), status_label("DEP30").value());
  EXPECT_EQ(row.text("last_checked_at"), "geprüft");
  EXPECT_EQ(row.text("became_available_at"), "frei");
  // The old notification mark is cleared, so the revived row no longer looks like one that was
  // already reported.
  EXPECT_EQ(row.text("notification_sent_at"), "");

  add_availability_watches(std::vector<ordered_json>{record}, OWNER, 60, "neu@example.org", db(),
                           now_);
  EXPECT_EQ(watch_row(id).text("email_address"), "neu@example.org");
  EXPECT_EQ(query("SELECT id FROM availability_watches").size(), 1U);
}

// A toggle ends the active watch of a departure or, if there is none, goes through the normal add.
// It takes a Sailing as well as a JSON record.
TEST_F(WatchTest, TogglingEndsAndRevivesTheSameRow) {
  Sailing sailing;
  sailing.travel_date = "2030-06-03";
  sailing.origin = "DEDAG";
  sailing.destination = "DEWYK";
  sailing.departure_time = "10:30";
  sailing.status_code = "DEP30";

  const auto added = toggle_availability_watch(sailing, OWNER, 1440, "", db(), now_);
  EXPECT_EQ(ordered_json(added).dump(),
            R"({"action":"added","removed":0,"added":1,"updated":0,"skipped":0})");
  const auto id = active_watch_id_for_departure(OWNER, sailing, db());
  ASSERT_TRUE(id.has_value());

  // Another spelling of the time is the same departure.
  const auto removed =
      toggle_availability_watch(sailing_record("2030-06-03", "DEDAG", "DEWYK", " 10:30", "DEP30"),
                                OWNER, 1440, "", db(), now_);
  EXPECT_EQ(ordered_json(removed).dump(),
            R"({"action":"removed","removed":1,"added":0,"updated":0,"skipped":0})");
  // The row stays in the table, and only the lookup for active watches stops finding it.
  EXPECT_EQ(watch_row(*id).integer("active"), 0);
  EXPECT_FALSE(active_watch_id_for_departure(OWNER, sailing, db()).has_value());

  // The ended row is found again, so the action is updated and the id stays the same.
  const auto revived = toggle_availability_watch(sailing, OWNER, 1440, "", db(), now_);
  EXPECT_EQ(revived.action, "updated");
  EXPECT_EQ(active_watch_id_for_departure(OWNER, sailing, db()), id);

  // No watch exists for 13:30, so the toggle tries to add one, and a sailing with status OK is
  // refused.
  sailing.status_code = "OK";
  sailing.departure_time = "13:30";
  EXPECT_EQ(toggle_availability_watch(sailing, OWNER, 1440, "", db(), now_).action, "skipped");
}

// The watch is stored as 7:05, which is minute 425 of the day. 07:05 gives the same number and is
// found, 07:06 gives 426 and is not.
TEST_F(WatchTest, DepartureLookupComparesMinutesWithinOneInstallation) {
  add_availability_watches(
      std::vector<ordered_json>{sailing_record("2030-06-03", "DEDAG", "DEWYK", "7:05", "OVB")},
      OWNER, 1440, "", db(), now_);
  struct Case {
    const char* owner;
    ordered_json sailing;
    bool found;
  };
  // The status plays no part in the lookup: the first sailing is OK and the second has none. An
  // unreadable time finds nothing and raises no error.
  const Case cases[] = {
      {OWNER, sailing_record("2030-06-03", "DEDAG", "DEWYK", "07:05", "OK"), true},
      {OWNER,
       ordered_json{{"date", "2030-06-03"},
                    {"origin", "DEDAG"},
                    {"destination", "DEWYK"},
                    {"departure_time", "7:05"}},
       true},
      {OWNER, sailing_record("2030-06-03", "DEDAG", "DEWYK", "07:06", "OVB"), false},
      {OWNER, sailing_record("2030-06-03", "DEWYK", "DEDAG", "07:05", "OVB"), false},
      {OWNER, sailing_record("2030-06-03", "DEDAG", "DEWYK", "später", "OVB"), false},
      {OTHER_OWNER, sailing_record("2030-06-03", "DEDAG", "DEWYK", "07:05", "OVB"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(active_watch_id_for_departure(c.owner, c.sailing, db()).has_value(), c.found)
        << c.owner << " " << c.sailing.dump();
  }
  // The keys hold the time as stored, so 7:05 is not turned into 07:05 here. Code comparing keys
  // as text has to allow for that.
  EXPECT_EQ(watched_departure_keys(OWNER, db()),
            (std::set<WatchedDeparture>{{"2030-06-03", "DEDAG", "DEWYK", "7:05"}}));
  EXPECT_TRUE(watched_departure_keys(OTHER_OWNER, db()).empty());
}

TEST_F(WatchTest, EndingByIdCountsExistingRows) {
  // An empty list returns before the database is opened, so no file is created.
  EXPECT_EQ(deactivate_availability_watches({}, db(), now_), 0);
  EXPECT_FALSE(std::filesystem::exists(db()));

  const auto a = insert_watch("2030-06-03", "10:30", 1440);
  const auto b = insert_watch("2030-06-03", "11:30", 1440);
  // The repeated id counts once and the unknown 999 not at all, which leaves two rows.
  EXPECT_EQ(deactivate_availability_watches({b, a, b, 999}, db(), now_), 2);
  // An ended watch still counts as changed.
  EXPECT_EQ(deactivate_availability_watches({a}, db(), now_), 1);
  EXPECT_EQ(watch_row(a).integer("active"), 0);
  EXPECT_EQ(watch_row(b).text("updated_at"), stamp());
}

// Listing with active_only first ends watches whose departure is booked by now, and those that are
// free although they were never checked.
TEST_F(WatchTest, ListingWithActiveOnlyEndsInvalidWatches) {
  book("2030-06-03", "10:30", "Dagebüll", "Wyk");
  // This and the next row differ in whether a check was made. A free status that came from a check
  // is news to report, so only the unchecked row is ended.
  const auto free_unchecked = insert_watch("2030-06-04", "08:00", 1440, "", "OK");
  const auto free_checked = insert_watch("2030-06-04", "09:00", 1440, stamp(1h), "OK");
  const auto booked_meanwhile = insert_watch("2030-06-03", "10:30", 1440);
  const auto fine = insert_watch("2030-06-03", "7:30", 1440);
  const auto other = add_availability_watches(
      std::vector<ordered_json>{sailing_record("2030-06-02", "DEWYK", "DEDAG", "16:00", "OVB")},
      OTHER_OWNER, 1440, "", db(), now_);
  ASSERT_EQ(other.added, 1);

  // Without active_only nothing is ended.
  EXPECT_EQ(get_availability_watches(OWNER, false, db(), now_).size(), 4U);

  std::vector<std::string> listed;
  // Without an installation the list covers both owners. It is sorted by day, not by the order of
  // the inserts, which started with the latest day.
  for (const auto& w : get_availability_watches(std::nullopt, true, db(), now_)) {
    listed.push_back(w.travel_date + " " + w.departure_time + " " + w.installation_id);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"2030-06-02 16:00 " + std::string(OTHER_OWNER),
                                              "2030-06-03 7:30 " + std::string(OWNER),
                                              "2030-06-04 09:00 " + std::string(OWNER)}));
  EXPECT_EQ(watch_row(free_unchecked).integer("active"), 0);
  EXPECT_EQ(watch_row(booked_meanwhile).integer("active"), 0);
  // The row began with 'x' here, so the current stamp proves that the listing wrote it.
  EXPECT_EQ(watch_row(booked_meanwhile).text("updated_at"), stamp());
  EXPECT_EQ(watch_row(free_checked).integer("active"), 1);
  EXPECT_EQ(watch_row(fine).integer("active"), 1);
  EXPECT_EQ(get_availability_watches(std::string(OTHER_OWNER), true, db(), now_).size(), 1U);
}

// A watch is due when its last check is at least one interval old, with five minutes as the least
// interval. A departure that has come or cannot be read ends the watch instead.
TEST_F(WatchTest, DueSelectionFollowsIntervalFloorAndDeparture) {
  // now_ is 2030-06-01 09:00 local time.
  struct Case {
    const char* day;
    const char* time;
    std::int64_t interval;
    std::optional<std::chrono::seconds> checked_ago;  // nothing: never checked
    const char* last_checked_text;                    // used when not empty
    const char* expect;                               // "due", "waiting" or "ended"
  };
  // An interval of 1 waits at 4 minutes and is due at 5, and 0 waits at 4 as well. With the clock
  // at 09:00, a 09:00 departure has ended and 09:01 is still open. The huge interval would not fit
  // into 64 bits as nanoseconds, yet it must simply wait. The 10:30 to 10:39 times keep the rows
  // distinct.
  const Case cases[] = {
      {"2030-06-05", "10:30", 1440, 23h, "", "waiting"},
      {"2030-06-05", "10:31", 1440, 24h, "", "due"},
      {"2030-06-05", "10:32", 10, 9min, "", "waiting"},
      {"2030-06-05", "10:33", 10, 10min, "", "due"},
      {"2030-06-05", "10:34", 1, 4min, "", "waiting"},
      {"2030-06-05", "10:35", 1, 5min, "", "due"},
      {"2030-06-05", "10:36", 0, 4min, "", "waiting"},
      {"2030-06-05", "10:37", 1440, std::nullopt, "", "due"},
      {"2030-06-05", "10:38", 1440, std::nullopt, "gestern", "due"},
      {"2030-06-01", "09:00", 10, std::nullopt, "", "ended"},
      {"2030-06-01", "8:59", 10, std::nullopt, "", "ended"},
      {"2030-06-01", "09:01", 10, std::nullopt, "", "due"},
      {"2030-06-01", "9:01", 1440, 1h, "", "waiting"},
      {"01.06.2030", "10:00", 10, std::nullopt, "", "ended"},
      {"2030-06-05", "25:00", 10, std::nullopt, "", "ended"},
      {"2030-06-05", "", 10, std::nullopt, "", "ended"},
      {"2030-06-05", "10:39", 999'999'999'999'999, 1min, "", "waiting"},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) {
    // A given text wins over the age. An unreadable check time such as gestern is treated like no
    // check, so the watch is due.
    const std::string checked = *c.last_checked_text != '\0' ? c.last_checked_text
                                : c.checked_ago              ? stamp(*c.checked_ago)
                                                             : "";
    ids.push_back(insert_watch(c.day, c.time, c.interval, checked));
  }
  std::set<std::int64_t> due;
  // The selection itself ends passed and unreadable watches, so active is read only afterwards.
  for (const auto& w : due_availability_watches(now_, db())) due.insert(w.id);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& c = cases[i];
    // Due is asked first because a due row is active too and would otherwise be taken for waiting.
    const std::string state = due.count(ids[i]) > 0                 ? "due"
                              : watch_row(ids[i]).integer("active") ? "waiting"
                                                                    : "ended";
    EXPECT_EQ(state, c.expect) << c.day << " " << c.time << " interval " << c.interval;
  }
  // Index 9 is the 09:00 departure of the current day, so ending it also renewed its stamp.
  // Inserting a case before it would shift this index.
  EXPECT_EQ(watch_row(ids[9]).text("updated_at"), stamp());
}

}  // namespace
}  // namespace faehre::testing
