/*
 * Runs the import of a JSON timetable file into the SQLite store and checks what arrives there.
 * Each test writes the input file below the fixture's root, imports it and then reads the tables
 * or the stored sailings back. Valid input must yield one coverage row for each day and direction,
 * including those without departures. Refused input must end in an InvalidInput with an exact
 * German message and leave no database file behind.
 */
#include "scan/legacy_timetable.h"

#include "base/errors.h"
#include "tests/scan/stored_timetable.h"

namespace faehre {
namespace {
using nlohmann::ordered_json;
namespace fs = std::filesystem;

class LegacyTimetable : public testing::StoredTimetable {
 protected:
  fs::path file() const { return root() / "fahrplan_7_tage.json"; }

  std::vector<sqlite::Row> rows(const std::string& sql) {
    return with_connection(db(), [&](sqlite::Connection& c) { return c.query(sql); });
  }
};

TEST_F(LegacyTimetable, StoresEveryDayAndDirectionOfTheRange) {
  const ordered_json data = {
      {"start_date", "2025-06-02"},
      {"days", 2},
      {"source", "alt-export"},
      {"departures",
       {{{"date", "2025-06-02"},
         {"origin", "DEDAG"},
         {"destination", "DEWYK"},
         {"departure_time", "8:00"},
         {"voyage_number", "F3001"},
         {"status_code", "OK"},
         {"duration_min", "45"}},
        {{"date", "2025-06-03"},
         {"origin", "DEWYK"},
         {"destination", "DEDAG"},
         {"departure_time", "9:00"}},
        {{"date", "2025-06-02"},
         {"origin", "DEDAG"},
         {"destination", "DEWYK"},
         {"departure_time", "10:00"}},
        // Outside the range and off the served directions: counted, not stored.
        {{"date", "2025-06-04"}, {"origin", "DEDAG"}, {"destination", "DEWYK"}},
        {{"date", "2025-06-02"}, {"origin", "DEDAG"}, {"destination", "DEHGE"}}}}};
  // Earlier versions wrote a byte-order mark.
  testing::write_text(file(), "\xEF\xBB\xBF" + data.dump(2));

  // The departures figure counts the entries read, so it is 5 although only three fall inside the
  // range and the served directions. Coverage is 2 days times 12 directions, which makes 24.
  const auto result = import_legacy_timetable(file(), db(), testing::EARLY);
  EXPECT_EQ(ordered_json(result), (ordered_json{{"departures", 5}, {"coverage", 24}}));

  const auto coverage = rows(
      "SELECT travel_date, origin, destination, result_count, source FROM timetable_coverage "
      "ORDER BY travel_date, origin, destination");
  // Directions without a sailing get a row with result_count 0, so an empty day can be told from
  // one that was never imported. Here 22 of the 24 rows are such zeros.
  ASSERT_EQ(coverage.size(), 24u);
  std::vector<std::string> filled;
  for (const auto& r : coverage) {
    EXPECT_EQ(r.text("source"), "alt-export");
    if (r.integer("result_count") > 0) {
      filled.push_back(r.text("travel_date") + " " + r.text("origin") + " " +
                       r.text("destination") + " " + r.text("result_count"));
    }
  }
  EXPECT_EQ(filled,
            (std::vector<std::string>{"2025-06-02 DEDAG DEWYK 2", "2025-06-03 DEWYK DEDAG 1"}));
  const auto stored = get_sailings("2025-06-02", "DEDAG", "DEWYK", db(), testing::EARLY);
  ASSERT_EQ(stored.size(), 2u);
  // The hour has no leading zero and is kept as written. A plain text comparison would put "10:00"
  // before "8:00", so this order matters.
  EXPECT_EQ(stored[0].departure_time, "8:00");
  EXPECT_EQ(stored[0].voyage_number, "F3001");
  // The file gives the duration as the text "45"; it has to arrive as a number.
  EXPECT_EQ(stored[0].duration_min, 45);
  EXPECT_EQ(stored[1].departure_time, "10:00");
}

TEST_F(LegacyTimetable, DefaultsForDaysSourceAndDepartures) {
  struct Case {
    ordered_json data;
    std::int64_t coverage;
    std::string source;
  };
  // Zero days and a missing day count both mean one day, hence 12 rows, while 3 days give 36. A
  // missing source is stored as "legacy-json", and a missing departures list counts as no
  // departures.
  const std::vector<Case> cases = {
      {{{"start_date", "2025-06-02"}, {"days", 0}}, 12, "legacy-json"},
      {{{"start_date", "2025-06-02"}, {"source", ""}, {"departures", ordered_json::array()}},
       12,
       "legacy-json"},
      {{{"start_date", "2025-06-02"}, {"days", 3}, {"source", "mein-export"}}, 36, "mein-export"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A database of its own for each case keeps the rows of earlier cases out of the counts.
    const fs::path target = root() / ("legacy" + std::to_string(i) + ".sqlite3");
    testing::write_text(file(), cases[i].data.dump());
    const auto result = import_legacy_timetable(file(), target, testing::EARLY);
    EXPECT_EQ(result.departures, 0) << "case " << i;
    EXPECT_EQ(result.coverage, cases[i].coverage) << "case " << i;
    const auto sources = with_connection(target, [](sqlite::Connection& c) {
      return c.query("SELECT source, COUNT(*) AS n FROM timetable_coverage GROUP BY source");
    });
    // One group means that all coverage rows carry the same source. The assertion also guards the
    // index access below.
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].text("source"), cases[i].source) << "case " << i;
    EXPECT_EQ(sources[0].integer("n"), cases[i].coverage) << "case " << i;
  }
}

TEST_F(LegacyTimetable, MalformedFileIsRefusedBeforeAnythingIsStored) {
  const std::string good = R"({"date": "2025-06-02", "origin": "DEDAG", "destination": "DEWYK"})";
  // Puts a valid departure in front of the broken one. The messages must therefore name departure
  // 2, counted from one, and the valid entry must not have been stored by the time the error is
  // found.
  const auto with = [&](const std::string& departures) {
    return R"({"start_date": "2025-06-02", "days": 2, "departures": [)" + good + ", " + departures +
           "]}";
  };
  const std::string shown = file().string();
  struct Case {
    std::optional<std::string> content;  // nothing: no file
    std::string message;
  };
  // The day count must be a JSON integer, so the text "7" is refused just like -1. A null origin
  // is reported in the same way as an absent one.
  const std::vector<Case> cases = {
      {std::nullopt, "Die Fahrplandatei " + shown + " wurde nicht gefunden."},
      {"{\"start_date\": ", "Die Fahrplandatei " + shown + " enthält kein gültiges JSON."},
      {"[]", "Die Fahrplandatei " + shown + " enthält kein JSON-Objekt."},
      {R"({"days": 7, "departures": []})",
       "In der Fahrplandatei fehlt das Startdatum „start_date“."},
      {R"({"start_date": "02.06.2025"})",
       "Das Startdatum „02.06.2025“ der Fahrplandatei ist kein gültiges Datum (JJJJ-MM-TT)."},
      {R"({"start_date": "2025-06-02", "days": -1})",
       "Die Tageszahl „days“ der Fahrplandatei muss eine ganze Zahl von 0 bis 366 sein."},
      {R"({"start_date": "2025-06-02", "days": "7"})",
       "Die Tageszahl „days“ der Fahrplandatei muss eine ganze Zahl von 0 bis 366 sein."},
      {R"({"start_date": "2025-06-02", "departures": {}})",
       "Die Abfahrten „departures“ der Fahrplandatei sind keine Liste."},
      {with(R"({"origin": "DEDAG", "destination": "DEWYK"})"),
       "Bei Abfahrt 2 der Fahrplandatei fehlt das Feld „date“."},
      {with(R"({"date": "2025-06-03", "origin": null, "destination": "DEWYK"})"),
       "Bei Abfahrt 2 der Fahrplandatei fehlt das Feld „origin“."},
      {with(R"({"date": "2025-06-03", "origin": "DEDAG"})"),
       "Bei Abfahrt 2 der Fahrplandatei fehlt das Feld „destination“."},
      {with("17"), "Abfahrt 2 der Fahrplandatei ist kein Datensatz."},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so that the case without content really meets a missing
    // one. Removing a file that does not exist is no error.
    fs::remove(file());
    if (c.content) testing::write_text(file(), *c.content);
    try {
      import_legacy_timetable(file(), db(), testing::EARLY);
      // Records the failure without leaving the loop, so the remaining cases still run. An
      // exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "accepted: " << c.content.value_or("(keine Datei)");
    } catch (const InvalidInput& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Checking for the file itself is stricter than looking for rows: the input must be fully
    // checked before the database is even created.
    EXPECT_FALSE(fs::exists(db())) << c.message;
  }
}

}  // namespace
}  // namespace faehre
