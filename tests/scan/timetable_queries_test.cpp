/*
 * Checks the timetable queries against a database filled through the real store: query_sailings
 * for single sailings and daily_route_summaries for one record per route and day. SailingList
 * stores the same nine sailings before each of its tests, while the RouteDays tests store their
 * own rows first. Results are reduced to short labels or JSON and compared with expected values.
 * EARLY as the clock leaves the stored statuses as they are; the departure test alone moves the
 * clock onto a stored day.
 */
#include "scan/timetable_queries.h"

#include <set>
#include <sstream>

#include "tests/scan/stored_timetable.h"

namespace faehre {
namespace {
using nlohmann::ordered_json;
using testing::EARLY;
using testing::sailing;

constexpr const char* DAY = "2025-06-02";
constexpr const char* NEXT_DAY = "2025-06-03";

// Leaves the destination out: day, origin and time already tell the nine sailings of SailingList
// apart.
std::vector<std::string> labels(const std::vector<Sailing>& sailings) {
  std::vector<std::string> out;
  for (const auto& s : sailings)
    out.push_back(s.travel_date + " " + s.origin + " " + s.departure_time);
  return out;
}

// The rows are chosen so that a wrong match adds or drops a visible label: "a_b" stands next to
// "axb" to expose an underscore read as a wildcard, and Amrum sits in a different column of four
// rows.
class SailingList : public testing::StoredTimetable {
 protected:
  void SetUp() override {
    // The base setup comes before the first store call, which writes to a file below root().
    StoredTimetable::SetUp();
    store(DAY, "DEDAG", "DEWYK",
          {sailing("8:00", "F3001"), sailing("10:00", "F3003", "DEP30", "Kfz ausgebucht", "AMRUM"),
           sailing("12:00", "", "OK", "Kfz nach aMrUm knapp"), sailing("14:00", "F30AMRUM"),
           sailing("16:00", "", "OK", "frei", "100% Föhr"),
           sailing("18:00", "", "OK", "frei", "a_b"), sailing("19:00", "", "OK", "frei", "axb")},
          "https://portal.test");
    // Here the source is the one column with Amrum in it, so a text search that skips the source
    // loses this row.
    store(DAY, "DEWYK", "DEDAG", {sailing("9:00")}, "Import Amrum-Archiv");
    // Stored twice for the same departure, the second time an hour later. The queries then see one
    // 7:00 row with the newer status, not two rows, which keeps the total at nine.
    store(NEXT_DAY, "DEDAG", "DEWYK", {sailing("7:00")});
    // A later answer changes the status: the one sailing with a change.
    store(NEXT_DAY, "DEDAG", "DEWYK", {sailing("7:00", "", "DEP30", "Kfz ausgebucht")}, "test",
          EARLY + std::chrono::hours(1));
  }
};

TEST_F(SailingList, FiltersCombineAndRowsComeInTextOrder) {
  // Departure times sort as text within a day and origin: "10:00" comes before "8:00" because '1'
  // is less than '8'.
  const std::vector<std::string> day_dag = {"2025-06-02 DEDAG 10:00", "2025-06-02 DEDAG 12:00",
                                            "2025-06-02 DEDAG 14:00", "2025-06-02 DEDAG 16:00",
                                            "2025-06-02 DEDAG 18:00", "2025-06-02 DEDAG 19:00",
                                            "2025-06-02 DEDAG 8:00"};
  std::vector<std::string> all = day_dag;
  all.insert(all.end(), {"2025-06-02 DEWYK 9:00", "2025-06-03 DEDAG 7:00"});
  std::vector<std::string> day_one = day_dag;
  day_one.push_back("2025-06-02 DEWYK 9:00");
  std::vector<std::string> to_wyk = day_dag;
  to_wyk.push_back("2025-06-03 DEDAG 7:00");

  // Both date bounds are inclusive, as DAY to DAY still finds rows. A limit of 0 or -5 acts as 1
  // instead of meaning no rows or no limit. In the last case three sailings to DEWYK match "amrum"
  // and the limit of 2 drops the 14:00 one, so the limit has to apply after the filters.
  const std::vector<std::pair<SailingQuery, std::vector<std::string>>> cases = {
      {{}, all},
      {{.date_from = NEXT_DAY}, {"2025-06-03 DEDAG 7:00"}},
      {{.date_to = DAY}, day_one},
      {{.date_from = DAY, .date_to = DAY, .origin = "DEWYK"}, {"2025-06-02 DEWYK 9:00"}},
      {{.destination = "DEWYK"}, to_wyk},
      {{.status_code = "DEP30"}, {"2025-06-02 DEDAG 10:00", "2025-06-03 DEDAG 7:00"}},
      {{.changes_only = true}, {"2025-06-03 DEDAG 7:00"}},
      {{.limit = 0}, {"2025-06-02 DEDAG 10:00"}},
      {{.limit = -5}, {"2025-06-02 DEDAG 10:00"}},
      {{.limit = 3}, {day_dag.begin(), day_dag.begin() + 3}},
      {{.date_to = DAY, .destination = "DEWYK", .text = "amrum", .limit = 2},
       {"2025-06-02 DEDAG 10:00", "2025-06-02 DEDAG 12:00"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(labels(query_sailings(cases[i].first, db(), EARLY)), cases[i].second) << "case " << i;
  }
}

TEST_F(SailingList, TextIsFoundInAnyCaseAndTakenLiterally) {
  // Vessel name, voyage number, status text and source each hold Amrum once.
  const std::vector<std::string> amrum = {"2025-06-02 DEDAG 10:00", "2025-06-02 DEDAG 12:00",
                                          "2025-06-02 DEDAG 14:00", "2025-06-02 DEWYK 9:00"};
  // Blanks and tabs around the text are dropped before the search. The expected rows for
  // "portal.test" come from a second query by day and origin, which selects the seven sailings
  // stored with that source; the plain source "test" must not match.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"amrum", amrum},
      {" \tAMRUM  ", amrum},
      {"%", {"2025-06-02 DEDAG 16:00"}},
      {"a_b", {"2025-06-02 DEDAG 18:00"}},
      {"portal.test", labels(query_sailings({.date_to = DAY, .origin = "DEDAG"}, db(), EARLY))},
      {"Wittdün", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(labels(query_sailings({.text = text}, db(), EARLY)), expected) << text;
  }
  // Text of nothing but blanks counts as no filter, so all nine sailings come back.
  EXPECT_EQ(query_sailings({.text = "   "}, db(), EARLY).size(), 9u);
}

TEST_F(SailingList, DepartedSailingsAreMarkedBeforeFiltering) {
  // At 8:30 local time the 8:00 sailing has left, though it was stored as OK. It can match DEP
  // only if marking runs before the status filter; the other way round the result would be empty.
  // The 9:00 sailing is still ahead and stays out.
  const auto departed =
      query_sailings({.status_code = "DEP"}, db(), testing::local(2025, 6, 2, 8, 30));
  EXPECT_EQ(labels(departed), (std::vector<std::string>{"2025-06-02 DEDAG 8:00"}));
  EXPECT_EQ(departed.at(0).status, "Abgefahren");
}

class RouteDays : public testing::StoredTimetable {};

// Eight sailings end up on the busy day. OK counts as bookable (8:05, "nach Bedarf", 14:00), DEP30
// and OVB as unavailable, DEP as departed. The two XYZ rows enter the total alone, so the three
// counts add up to 6, not 8.
TEST_F(RouteDays, SummaryCountsTheStoredSailingsOfEachRouteDay) {
  const std::vector<GatewayTimetableRow> first = {
      sailing("8:05", "", "OK", "Fährt / auswählbar"),
      sailing("10:30", "", "DEP30", "Keine weiteren Kfz-Reservierungen"),
      sailing("21:15", "", "OVB", "Kfz ausgebucht"),
      sailing("nach Bedarf", "", "OK", "frei"),
      sailing("12:00", "", "DEP", "Abgefahren"),
      sailing("13:00", "", "XYZ", "Sonderfahrt"),
      sailing("15:00", "", "XYZ", ""),
  };
  store(DAY, "DEDAG", "DEWYK", first, "erste");
  auto second = first;
  second.push_back(sailing("14:00", "", "OK", "frei"));  // added later: the one change
  store(DAY, "DEDAG", "DEWYK", second, "zweite", EARLY + std::chrono::minutes(5));
  // An answer without sailings is still stored and must give a summary of its own.
  store(DAY, "DEWYK", "DEDAG", {}, "leer");

  const auto summaries = daily_route_summaries({}, db(), EARLY);
  ASSERT_EQ(summaries.size(), 2u);
  // The messages are taken out and checked separately, since their order isn't fixed; everything
  // else can then be compared as one object.
  ordered_json busy = summaries[0];
  const std::string messages = busy["messages"].get<std::string>();
  busy.erase("messages");
  EXPECT_EQ(busy, (ordered_json{{"travel_date", DAY},
                                {"origin", "DEDAG"},
                                {"destination", "DEWYK"},
                                {"fetched_at", iso_timestamp(EARLY + std::chrono::minutes(5))},
                                {"source", "zweite"},
                                {"total", 8},
                                {"first_departure", "8:05"},
                                {"last_departure", "21:15"},
                                {"bookable", 3},
                                {"unavailable", 2},
                                {"departed", 1},
                                {"changed", 1}}));
  // Distinct texts, joined without space; their order is the database's.
  std::set<std::string> parts;
  std::stringstream split(messages);
  for (std::string part; std::getline(split, part, ',');) parts.insert(part);
  EXPECT_EQ(parts, (std::set<std::string>{"frei", "Sonderfahrt"}));
  // The set above would hide a repeated text. "frei" occurs on two sailings, and only the length
  // of 16 characters shows that it was joined once and without blanks.
  EXPECT_EQ(messages.size(), std::string("frei,Sonderfahrt").size());

  // With no sailings the counts are 0 and the departures empty strings, but messages is null, not
  // an empty string.
  EXPECT_EQ(ordered_json(summaries[1]), (ordered_json{{"travel_date", DAY},
                                                      {"origin", "DEWYK"},
                                                      {"destination", "DEDAG"},
                                                      {"fetched_at", iso_timestamp(EARLY)},
                                                      {"source", "leer"},
                                                      {"total", 0},
                                                      {"first_departure", ""},
                                                      {"last_departure", ""},
                                                      {"bookable", 0},
                                                      {"unavailable", 0},
                                                      {"departed", 0},
                                                      {"changed", 0},
                                                      {"messages", nullptr}}));
}

// As text, "10:30" would be first and "8:05" last. In minutes they are 630 and 485, so 8:05 is
// first and 21:15, at 1275, is last.
TEST_F(RouteDays, FirstAndLastDepartureCompareMinutesOfTheDay) {
  struct Case {
    std::vector<std::string> times;
    std::string first, last;
  };
  // A time without a colon is passed over, and if no other is left both results are empty. Results
  // are written anew from the minutes, which turns "09:00" into "9:00".
  const std::vector<Case> cases = {
      {{"10:30", "21:15", "8:05"}, "8:05", "21:15"},
      {{"nach Bedarf", "09:00"}, "9:00", "9:00"},
      {{"nach Bedarf"}, "", ""},
      {{"6:ab", "07:30"}, "6:00", "7:30"},  // a part that is no number reads as 0
      {{"ab:15", "0:20"}, "0:15", "0:20"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<GatewayTimetableRow> rows;
    for (const auto& time : cases[i].times) rows.push_back(sailing(time));
    // Each case gets its own day, from 2025-07-10 on. Summaries come in day order, so summary i
    // belongs to case i; the single appended digit allows ten cases at most.
    store("2025-07-1" + std::to_string(i), "DEDAG", "DEWYK", rows);
  }
  const auto summaries = daily_route_summaries({}, db(), EARLY);
  ASSERT_EQ(summaries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(summaries[i].first_departure, cases[i].first) << "case " << i;
    EXPECT_EQ(summaries[i].last_departure, cases[i].last) << "case " << i;
  }
}

TEST_F(RouteDays, FiltersSelectCoverageRowsInDayAndRouteOrder) {
  // Stored out of order on purpose, so the expected order can't come from insertion. The route to
  // DEIAM has no sailings and must be listed all the same.
  store(NEXT_DAY, "DEWYK", "DEDAG", {sailing("9:00")});
  store(DAY, "DEWYK", "DEIAM", {});
  store(DAY, "DEDAG", "DEWYK", {sailing("8:00")});
  const auto keys = [&](const RouteDayFilter& filter) {
    std::vector<std::string> out;
    for (const auto& s : daily_route_summaries(filter, db(), EARLY)) {
      out.push_back(s.travel_date + " " + s.origin + " " + s.destination);
    }
    return out;
  };
  using List = std::vector<std::string>;
  EXPECT_EQ(keys({}),
            (List{"2025-06-02 DEDAG DEWYK", "2025-06-02 DEWYK DEIAM", "2025-06-03 DEWYK DEDAG"}));
  EXPECT_EQ(keys({.date_from = NEXT_DAY}), (List{"2025-06-03 DEWYK DEDAG"}));
  EXPECT_EQ(keys({.date_to = DAY, .origin = "DEWYK"}), (List{"2025-06-02 DEWYK DEIAM"}));
  EXPECT_EQ(keys({.destination = "DEDAG"}), (List{"2025-06-03 DEWYK DEDAG"}));
}

}  // namespace
}  // namespace faehre
