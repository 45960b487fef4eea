/*
 * Checks the writing side of the timetable store: what a save keeps for a route day, which changes
 * it logs and that a failed save leaves no trace. One save records an observation batch with its
 * rows, matches the answer with the stored sailings, logs the differences and updates the
 * coverage. The first save of a route day is a baseline without changes, so most tests save once
 * at first and judge a later answer. SaveTest reads the tables back, and FailedSave compares a
 * dump from before a provoked error with one from after it.
 */
#include <signal.h>
#include <sys/resource.h>

#include "core/maintenance.h"
#include "tests/timetable/timetable_fixture.h"

namespace faehre {
namespace {
using nlohmann::ordered_json;
using testing::DAY;
using testing::DESTINATION;
using testing::ORIGIN;
using testing::SOURCE;
using TimetableSave = testing::TimetableTest;

// The stored text of SaveTest's first, second and third. Being plain text, these need no time zone
// and can exist before the fixture runs; the offset is that of German summer time.
const std::string FIRST_ISO = "2025-06-01T08:00:00+02:00";
const std::string SECOND_ISO = "2025-06-01T09:00:00+02:00";
const std::string THIRD_ISO = "2025-06-01T10:00:00+02:00";

// The part of a sailings row that the tests compare. All members are strings and are filled by
// position, so a changed order would still compile while the brace lists below silently got
// another meaning.
struct Stored {
  std::string departure_time, voyage_number, status_code, summary, last_changed_at;
  bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Stored& s) {
  return os << s.departure_time << "/" << s.voyage_number << "/" << s.status_code << "/"
            << s.summary << "/" << s.last_changed_at;
}

// One row of the change log without its route day, which changes() checks itself. The old code is
// empty for an added sailing and the new one for a removed sailing.
struct Change {
  std::string departure_time, voyage_number, change_type, old_status_code, new_status_code, summary,
      changed_at;
  bool operator==(const Change&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << c.departure_time << "/" << c.voyage_number << "/" << c.change_type << "/"
            << c.old_status_code << "/" << c.new_status_code << "/" << c.summary << "/"
            << c.changed_at;
}

class SaveTest : public TimetableSave {
 protected:
  // Local times exist only once the fixture has set the zone.
  void SetUp() override {
    TimetableSave::SetUp();
    first = testing::local(2025, 6, 1, 8, 0);
    second = testing::local(2025, 6, 1, 9, 0);
    third = testing::local(2025, 6, 1, 10, 0);
  }
  TimePoint first, second, third;

  std::vector<Stored> stored() {
    std::vector<Stored> out;
    // Ids follow the order of writing, so a comparison with this list also checks the order in
    // which a save stored the sailings.
    for (const auto& r : query("SELECT * FROM sailings ORDER BY id")) {
      out.push_back({r.text("departure_time"), r.text("voyage_number"), r.text("status_code"),
                     r.text("change_summary"), r.text("last_changed_at")});
    }
    return out;
  }
  std::vector<Change> changes() {
    std::vector<Change> out;
    for (const auto& r : query("SELECT * FROM sailing_changes ORDER BY id")) {
      // The route day is checked here instead of being carried in Change, so this reader only
      // suits tests that log changes for DAY from ORIGIN to DESTINATION.
      EXPECT_EQ(r.text("travel_date"), DAY);
      EXPECT_EQ(r.text("origin"), ORIGIN);
      EXPECT_EQ(r.text("destination"), DESTINATION);
      out.push_back({r.text("departure_time"), r.text("voyage_number"), r.text("change_type"),
                     r.text("old_status_code"), r.text("new_status_code"), r.text("summary"),
                     r.text("changed_at")});
    }
    return out;
  }
};

TEST_F(SaveTest, FirstSaveIsABaselineWithObservationsAndCoverage) {
  EXPECT_EQ(save({row("7:05", "101"), row("10:00", "102", "OVB"), row("12:15")}, first), 3u);

  EXPECT_EQ(stored(), (std::vector<Stored>{{"7:05", "101", "OK", "", ""},
                                           {"10:00", "102", "OVB", "", ""},
                                           {"12:15", "", "OK", "", ""}}));
  // Without earlier coverage there is nothing to compare with, so the three sailings are not
  // reported as added.
  EXPECT_TRUE(changes().empty());
  // Index 1 is the 10:00 sailing, whose code OVB came with the label ausgebucht.
  const auto sailing = query("SELECT * FROM sailings ORDER BY id").at(1);
  EXPECT_EQ(sailing.text("fetched_at"), FIRST_ISO);
  EXPECT_EQ(sailing.text("source"), SOURCE);
  EXPECT_EQ(sailing.text("status"), "ausgebucht");
  EXPECT_EQ(sailing.integer("duration_min"), 45);

  const auto coverage = coverage_info(DAY, ORIGIN, DESTINATION, db());
  ASSERT_TRUE(coverage);
  EXPECT_EQ(ordered_json(*coverage).dump(), ordered_json({{"travel_date", DAY},
                                                          {"origin", ORIGIN},
                                                          {"destination", DESTINATION},
                                                          {"fetched_at", FIRST_ISO},
                                                          {"result_count", 3},
                                                          {"source", SOURCE}})
                                                .dump());
  EXPECT_TRUE(has_coverage(DAY, ORIGIN, DESTINATION, db()));
  // Coverage belongs to one direction; the way back counts as never fetched.
  EXPECT_FALSE(has_coverage(DAY, DESTINATION, ORIGIN, db()));

  const auto batches = query("SELECT * FROM sailing_observation_batches");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].integer("result_count"), 3);
  EXPECT_EQ(batches[0].integer("legacy_snapshot"), 0);
  EXPECT_EQ(batches[0].text("observed_at"), FIRST_ISO);
  std::vector<std::string> observed;
  for (const auto& r : query("SELECT * FROM sailing_observations ORDER BY id")) {
    // Each observed row must point to the one batch of this save, otherwise the timeline could not
    // put it under its answer.
    EXPECT_EQ(r.integer("batch_id"), batches[0].integer("id"));
    observed.push_back(r.text("departure_time") + " " + r.text("status_code"));
  }
  EXPECT_EQ(observed, (std::vector<std::string>{"7:05 OK", "10:00 OVB", "12:15 OK"}));
}

// The message of the first answer is old_status, and edit turns that row into the one of the
// second answer. A plain function pointer is enough because the lambdas capture nothing.
struct ChangeCase {
  const char* name;
  const char* old_status;
  void (*edit)(GatewayTimetableRow&);
  const char* summary;
};

TEST_F(SaveTest, ChangedFieldsGiveTheirSummaryAndOneChangeRow) {
  // A changed status code is told with both labels, and a message that changes with it is not
  // mentioned again. The message gets its own part only while the code stays the same, with an
  // empty one shown as "ohne Angabe". Other fields are just named, without their values.
  const ChangeCase cases[] = {
      {"status OK to DEP30", "frei",
       [](GatewayTimetableRow& r) {
         // DEP30 and OVB share the label ausgebucht, so both cases give the same summary although
         // the stored codes differ.
         r.status_code = "DEP30";
         r.status = "ausgebucht";
       },
       "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“"},
      {"status OK to OVB", "frei",
       [](GatewayTimetableRow& r) {
         r.status_code = "OVB";
         r.status = "ausgebucht";
       },
       "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“"},
      {"only the message, empty before", "",
       [](GatewayTimetableRow& r) { r.status = "Restplätze"; },
       "Geändert: Anbieter-Meldung von „ohne Angabe“ zu „Restplätze“"},
      {"departure moves, same voyage", "frei",
       [](GatewayTimetableRow& r) { r.departure_time = "10:20"; }, "Geändert: Abfahrt"},
      {"departure and ship", "frei",
       [](GatewayTimetableRow& r) {
         r.departure_time = "10:20";
         r.vessel_name = "Norderaue";
       },
       "Geändert: Abfahrt, Schiff"},
      {"status, message, arrival, duration, code", "frei",
       [](GatewayTimetableRow& r) {
         // Five fields differ but four parts come out, because the message is covered by the
         // status code. The parts keep a fixed order, and the ship's code is named apart from its
         // name.
         r.status_code = "OVB";
         r.status = "ausgebucht";
         r.arrival_time = "10:50";
         r.duration_min = 50;
         r.vessel_code = "NO";
       },
       "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“, Ankunft, Dauer, Schiffscode"},
      {"unknown codes shown as they are", "frei",
       [](GatewayTimetableRow& r) {
         // XYZ has no label, so the code itself stands in the summary; the new message is not used
         // in its place.
         r.status_code = "XYZ";
         r.status = "Sonderfahrt";
       },
       "Geändert: Kfz-Buchbarkeit von „frei“ zu „XYZ“"},
  };
  // The loop starts by deleting from the tables, so they have to exist before the first save.
  initialize_database(db());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The coverage must go as well. If it stayed, the next first save would count as a later
    // answer and log its sailings as added.
    exec("DELETE FROM sailing_changes; DELETE FROM sailings; DELETE FROM timetable_coverage;");
    auto changed = row("10:00", "102");
    changed.status = c.old_status;
    save({row("7:05", "101"), changed}, first);
    exec("DELETE FROM sailing_changes");
    c.edit(changed);
    // Voyage 102 ties both answers together even where the departure moves to 10:20. The 7:05
    // sailing is the same in both and has to come out untouched.
    save({row("7:05", "101"), changed}, second);

    EXPECT_EQ(stored(), (std::vector<Stored>{{"7:05", "101", "OK", "", ""},
                                             {changed.departure_time, "102", changed.status_code,
                                              c.summary, SECOND_ISO}}));
    EXPECT_EQ(changes(), (std::vector<Change>{{changed.departure_time, "102", "changed", "OK",
                                               changed.status_code, c.summary, SECOND_ISO}}));
  }
}

TEST_F(SaveTest, UnchangedSailingsKeepTheirEarlierSummaryAndTime) {
  save({row("7:05", "101"), row("10:00", "102")}, first);
  save({row("7:05", "101", "OVB"), row("10:00", "102")}, second);
  save({row("7:05", "101", "OVB"), row("10:00", "102", "DEP30")}, third);
  const std::string to_full = "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“";
  // Each sailing changed in just one save: 7:05 at nine and 10:00 at ten. The third save must
  // therefore leave the nine o'clock stamp of 7:05 alone.
  EXPECT_EQ(stored(), (std::vector<Stored>{{"7:05", "101", "OVB", to_full, SECOND_ISO},
                                           {"10:00", "102", "DEP30", to_full, THIRD_ISO}}));
  EXPECT_EQ(changes().size(), 2u);

  // An unchanged answer still is an observation, and changes nothing else.
  save({row("7:05", "101", "OVB"), row("10:00", "102", "DEP30")},
       testing::local(2025, 6, 1, 11, 0));
  EXPECT_EQ(stored(), (std::vector<Stored>{{"7:05", "101", "OVB", to_full, SECOND_ISO},
                                           {"10:00", "102", "DEP30", to_full, THIRD_ISO}}));
  EXPECT_EQ(changes().size(), 2u);
  // Four saves give four batches, while the change log stays at two rows.
  EXPECT_EQ(query("SELECT * FROM sailing_observation_batches").size(), 4u);
  // The coverage takes the time of the newest answer even when nothing changed; otherwise an
  // unchanged day would soon look stale and be fetched again.
  EXPECT_EQ(coverage_info(DAY, ORIGIN, DESTINATION, db())->fetched_at, "2025-06-01T11:00:00+02:00");
}

struct IdentityCase {
  const char* name;
  std::vector<GatewayTimetableRow> before, after;
  std::vector<Change> expected;
};

TEST_F(SaveTest, SailingsAreMatchedByVoyageNumberElseByTime) {
  const std::string gone = "Fahrt nicht mehr im Fahrplan";
  const std::string added = "Neue Fahrt im Fahrplan";
  // The voyage number is the identity if there is one, else the departure time. A number that
  // appears therefore changes the identity: the 10:00 sailing becomes V1, which gives one added
  // and one removed row although the time is the same. Within a save, added sailings are logged
  // before removed ones.
  const IdentityCase cases[] = {
      {"voyage number kept, time moves",
       {row("10:00", "V1")},
       {row("10:30", "V1")},
       {{"10:30", "V1", "changed", "OK", "OK", "Geändert: Abfahrt", SECOND_ISO}}},
      {"no voyage number, time moves",
       {row("10:00")},
       {row("10:30")},
       {{"10:30", "", "added", "", "OK", added, SECOND_ISO},
        {"10:00", "", "removed", "OK", "", gone, SECOND_ISO}}},
      {"voyage number appears",
       {row("10:00")},
       {row("10:00", "V1")},
       {{"10:00", "V1", "added", "", "OK", added, SECOND_ISO},
        {"10:00", "", "removed", "OK", "", gone, SECOND_ISO}}},
      {"sailing dropped",
       {row("7:05", "V1"), row("10:00", "V2", "OVB")},
       {row("7:05", "V1")},
       {{"10:00", "V2", "removed", "OVB", "", gone, SECOND_ISO}}},
      {"new sailing on a covered day",
       {row("7:05", "V1")},
       {row("7:05", "V1"), row("9:00", "V3", "DEP30")},
       {{"9:00", "V3", "added", "", "DEP30", added, SECOND_ISO}}},
  };
  initialize_database(db());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a fresh baseline, so sailings, changes and coverage of the case before are
    // cleared.
    exec("DELETE FROM sailing_changes; DELETE FROM sailings; DELETE FROM timetable_coverage;");
    save(c.before, first);
    save(c.after, second);
    EXPECT_EQ(changes(), c.expected);
  }
  // The added sailing carries its summary and the fetch time.
  EXPECT_EQ(stored().back(), (Stored{"9:00", "V3", "DEP30", added, SECOND_ISO}));
}

// A re-read listing the stored sailings in their order is written in place;
// any other order goes through delete and insert. Both must store the same.
TEST_F(SaveTest, AReReadInTheStoredOrderKeepsTheRowsAndStoresTheSame) {
  // The second answer holds the same four sailings in the same order. Voyage 102 still matches by
  // its number after moving to 10:30, which is what lets this save write in place.
  const std::vector<GatewayTimetableRow> before = {row("7:05", "101"), row("10:00", "102"),
                                                   row("12:15"), row("18:00", "104", "OVB")};
  auto moved = row("10:30", "102");  // voyage number kept, time moves
  moved.vessel_name = "Schleswig-Holstein";
  const std::vector<GatewayTimetableRow> after = {row("7:05", "101", "OVB"), moved, row("12:15"),
                                                  row("18:00", "104", "OK")};
  // Gives the rows of one table as text in id order, so two files can be compared row by row.
  const auto rows_of = [&](const std::filesystem::path& file, const char* table) {
    std::string out;
    for (const auto& r : with_connection(file, [&](sqlite::Connection& c) {
           return c.query(std::string("SELECT * FROM ") + table + " ORDER BY id");
         })) {
      // Column 0 is the id and is left out, because the two ways of writing number the rows
      // differently.
      for (std::size_t i = 1; i < r.values().size(); ++i) out += sqlite::value_text(r.at(i)) + "|";
      out += "\n";
    }
    return out;
  };

  save(before, first);
  const auto ids_before = query("SELECT id FROM sailings ORDER BY id");
  save(after, second);
  const auto ids_after = query("SELECT id FROM sailings ORDER BY id");
  ASSERT_EQ(ids_after.size(), 4u);
  for (std::size_t i = 0; i < ids_after.size(); ++i) {
    // Kept ids show that the rows were updated. Delete and insert would have to store them as new
    // rows.
    EXPECT_EQ(ids_after[i].integer("id"), ids_before[i].integer("id"));
  }

  // The second file gets the baseline in reverse, so the same second answer no longer follows the
  // stored order and takes the way through delete and insert.
  const auto other = root() / "data" / "other.sqlite3";
  save_timetable(DAY, ORIGIN, DESTINATION,
                 std::vector<GatewayTimetableRow>(before.rbegin(), before.rend()), SOURCE, other,
                 first);
  save_timetable(DAY, ORIGIN, DESTINATION, after, SOURCE, other, second);
  for (const char* table : {"sailings", "sailing_changes"}) {
    SCOPED_TRACE(table);
    // Since rows_of sorts by id, this compares the order of the rows as well as their contents.
    EXPECT_EQ(rows_of(db(), table), rows_of(other, table));
  }
  // The three are 7:05 to OVB, voyage 102 with time and ship in one row, and 18:00 to OK. The
  // 12:15 sailing is unchanged and adds none.
  EXPECT_EQ(changes().size(), 3u);

  // The indexes followed the moved time and the changed status codes.
  EXPECT_EQ(database_integrity(db()).integrity, std::vector<std::string>{"ok"});
  // The listing moment is noon on the day before, so no sailing is marked as departed and the
  // codes are those that were saved.
  std::vector<std::string> listed;
  for (const auto& s :
       get_sailings(DAY, ORIGIN, DESTINATION, db(), testing::local(2025, 6, 1, 12, 0))) {
    listed.push_back(s.departure_time + " " + s.status_code);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"7:05 OVB", "10:30 OK", "12:15 OK", "18:00 OK"}));
}

TEST_F(SaveTest, EmptyAnswerForACoveredDayRemovesEverySailing) {
  save({row("7:05", "101"), row("10:00")}, first);
  // An empty list is a valid answer that says the day has no sailings. It is not taken for a
  // failed fetch, so the stored ones are removed and logged.
  EXPECT_EQ(save({}, second), 0u);
  EXPECT_TRUE(stored().empty());
  const std::string gone = "Fahrt nicht mehr im Fahrplan";
  EXPECT_EQ(changes(), (std::vector<Change>{{"7:05", "101", "removed", "OK", "", gone, SECOND_ISO},
                                            {"10:00", "", "removed", "OK", "", gone, SECOND_ISO}}));
  // The day stays covered with a count of 0; losing the coverage would turn the next answer into a
  // baseline.
  EXPECT_EQ(coverage_info(DAY, ORIGIN, DESTINATION, db())->result_count, 0);
  const auto batches = query("SELECT * FROM sailing_observation_batches ORDER BY id");
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].integer("result_count"), 0);
  // The empty answer is kept as a batch without rows, so the history can show that nothing was on
  // offer at nine.
  EXPECT_EQ(
      query("SELECT * FROM sailing_observations WHERE batch_id = " + batches[1].text("id")).size(),
      0u);
}

TEST_F(SaveTest, EmptyFirstAnswerRecordsAnEmptyCoveredDay) {
  save({}, first);
  // Coverage, not the presence of sailings, decides whether a save is a baseline. Nothing is
  // stored here, yet the save below logs 7:05 as added.
  EXPECT_TRUE(has_coverage(DAY, ORIGIN, DESTINATION, db()));
  EXPECT_EQ(coverage_info(DAY, ORIGIN, DESTINATION, db())->result_count, 0);
  // Sailings appearing later on that day are news.
  save({row("7:05")}, second);
  EXPECT_EQ(
      changes(),
      (std::vector<Change>{{"7:05", "", "added", "", "OK", "Neue Fahrt im Fahrplan", SECOND_ISO}}));
}

TEST_F(SaveTest, ReceivedRecordsAreNormalised) {
  // The duration may be text or a number: "45" gives 45, 50.9 is cut to 50 and not rounded, and an
  // empty or missing one gives 0. An empty vessel_code falls back to vessel, but SH wins over NO.
  // A null becomes empty text, and the blanks in " 7:05" and "frei " are kept.
  const auto rows = ordered_json::parse(R"([
    {"departure_time": " 7:05", "duration_min": "45", "vessel": "UL", "status_code": "OK"},
    {"departure_time": "9:30", "duration_min": 50.9, "vessel_code": "", "vessel": "NO"},
    {"departure_time": "12:15", "duration_min": "", "vessel_code": "SH", "vessel": "NO",
     "voyage_number": null, "status": "frei "},
    {"departure_time": "14:00"}
  ])");
  EXPECT_EQ(save_timetable(DAY, ORIGIN, DESTINATION, rows, SOURCE, db(), first), 4u);
  std::vector<std::string> got;
  for (const auto& r : query("SELECT * FROM sailing_observations ORDER BY id")) {
    got.push_back(r.text("departure_time") + "|" + r.text("duration_min") + "|" +
                  r.text("vessel_code") + "|" + r.text("voyage_number") + "|" +
                  r.text("status_code") + "|" + r.text("status") + "|" + r.text("arrival_time"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{" 7:05|45|UL||OK||", "9:30|50|NO||||",
                                           "12:15|0|SH|||frei |", "14:00|0|||||"}));
  // None of the four has a voyage number, so their different times are what keeps them apart.
  EXPECT_EQ(query("SELECT * FROM sailings").size(), 4u);
}

// Whatever breaks a save, the five tables stay byte for byte as they were.
class FailedSave : public SaveTest {
 protected:
  // Two saves leave sailings, one change, two batches and a coverage row behind, so each of the
  // five tables holds data that a failed save could damage.
  void SetUp() override {
    SaveTest::SetUp();
    save({row("7:05", "101"), row("10:00", "102"), row("12:15")}, first);
    save({row("7:05", "101", "OVB"), row("10:00", "102"), row("12:15")}, second);
    // The dump has to follow both saves, as it is the state that every later check compares with.
    before_ = dump();
  }
  void expect_unchanged() { EXPECT_EQ(dump(), before_); }
  // Removes one, changes one and adds one sailing: every step has work to do.
  static std::vector<GatewayTimetableRow> next_answer() {
    return {row("7:05", "101", "OK"), row("12:15"), row("18:00", "103")};
  }

 private:
  std::string before_;
};

// The schema set-up shares the save's connection but is committed on its own.
TEST_F(SaveTest, AFailedFirstSaveStillLeavesAnInitialisedFile) {
  // There must be no file yet, so that the set-up of the schema happens within the failing save.
  ASSERT_FALSE(std::filesystem::exists(db()));
  // Both rows lack a voyage number and share 9:00, so they have the same identity; the different
  // status does not tell them apart.
  EXPECT_THROW(save({row("9:00"), row("9:00", "", "OVB")}, first), sqlite::SqliteError);
  EXPECT_EQ(query("SELECT value FROM schema_meta WHERE key = 'schema_version'").size(), 1u);
  EXPECT_TRUE(query("SELECT * FROM sailing_observation_batches").empty());
  EXPECT_TRUE(query("SELECT * FROM sailings").empty());
}

TEST_F(FailedSave, DuplicateIdentitiesFailTheWholeSave) {
  // The first answer repeats a sailing by its time, the second by its voyage number. The leading
  // change of 7:05 to DEP30 is valid by itself and must vanish along with the rest.
  const std::vector<std::vector<GatewayTimetableRow>> answers = {
      {row("7:05", "101", "DEP30"), row("9:00"), row("9:00", "", "OVB")},
      {row("7:05", "101", "DEP30"), row("10:00", "102"), row("10:00", "102", "OVB")},
  };
  for (const auto& answer : answers) {
    EXPECT_THROW(save(answer, third), sqlite::SqliteError);
    expect_unchanged();
  }
}

TEST_F(FailedSave, AFailureAtAnyStepRollsEverythingBack) {
  // The stored sailings again, in their order, one of them changed.
  const std::vector<GatewayTimetableRow> re_read = {row("7:05", "101", "OK"), row("10:00", "102"),
                                                    row("12:15")};
  // The null entries use next_answer(), which drops and adds sailings and so goes through delete
  // and insert. An update of sailings happens only for re_read, which keeps the stored order. Both
  // ways are broken at the change log and at the coverage, the last steps, where the most has to
  // be undone.
  const std::pair<const char*, const std::vector<GatewayTimetableRow>*> steps[] = {
      {"BEFORE INSERT ON sailing_observation_batches", nullptr},
      {"BEFORE INSERT ON sailing_observations", nullptr},
      {"BEFORE DELETE ON sailings", nullptr},
      {"AFTER INSERT ON sailings", nullptr},
      {"BEFORE INSERT ON sailing_changes", nullptr},
      {"BEFORE UPDATE ON timetable_coverage", nullptr},
      {"AFTER UPDATE ON sailings", &re_read},
      {"BEFORE INSERT ON sailing_changes", &re_read},
      {"BEFORE UPDATE ON timetable_coverage", &re_read},
  };
  for (const auto& [step, answer] : steps) {
    SCOPED_TRACE(step);
    // In SQLite, ABORT undoes just the statement that hit the trigger and leaves the transaction
    // open. Taking back the earlier steps is therefore the work of the save itself.
    exec(std::string("CREATE TRIGGER injected_failure ") + step +
         " BEGIN SELECT RAISE(ABORT, 'eingeschleuster Fehler'); END");
    try {
      save(answer != nullptr ? *answer : next_answer(), third);
      // This records a failure without leaving the test, so the trigger is still dropped below.
      ADD_FAILURE() << "no error";
    } catch (const sqlite::SqliteError& e) {
      // The text proves that the save got as far as the injected step and did not fail earlier for
      // another reason.
      EXPECT_STREQ(e.what(), "eingeschleuster Fehler");
    }
    // The trigger is part of the file and the name is used again, so it has to go before the next
    // step.
    exec("DROP TRIGGER injected_failure");
    expect_unchanged();
  }
  // The same answer goes through once nothing is in the way.
  EXPECT_EQ(save(next_answer(), third), 3u);
  // One change comes from the second save of the set-up. The other three are 101 back to OK, 103
  // added and 102 removed.
  EXPECT_EQ(changes().size(), 1u + 3u);
}

TEST_F(FailedSave, AFullDiskRollsEverythingBack) {
  // A large answer against a file size limit a little above the current file.
  std::vector<GatewayTimetableRow> big;
  // Minutes run from 10 to 59, so times repeat: 0 and 50 both give 0:10. The voyage numbers keep
  // the rows apart, so the save fails for lack of space and not because of duplicates.
  for (int i = 0; i < 400; ++i) {
    auto r =
        row(std::to_string(i / 60) + ":" + std::to_string(10 + i % 50), "V" + std::to_string(i));
    // 400 messages of 300 bytes are 120000 bytes for one table alone, far more than the 16 KiB of
    // room granted below.
    r.status = std::string(300, 'x');
    big.push_back(r);
  }
  initialize_database(db());  // nothing left to write before the save itself
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(db()));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that SQLite can report.
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  limited.rlim_cur = size + 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit holds for every file the process writes, so the result is just noted here and judged
  // after limit and handler are back in place.
  bool failed = false;
  try {
    save(big, third);
  } catch (const sqlite::SqliteError&) {
    failed = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);
  EXPECT_TRUE(failed);
  expect_unchanged();
  // In SQLite's default mode the rollback journal goes when the transaction ends; one left behind
  // would mean that the rollback was not completed.
  EXPECT_FALSE(std::filesystem::exists(db().string() + "-journal"));
}

TEST_F(FailedSave, ADurationThatIsNoWholeNumberFailsBeforeAnythingIsWritten) {
  // Each entry is JSON source, so the quotes belong to the value. The text "4.5" is refused
  // although a number such as 50.9 is accepted and cut.
  for (const char* bad : {R"("45 min")", R"("4.5")", R"("x")", "[]"}) {
    SCOPED_TRACE(bad);
    const auto rows =
        ordered_json::parse(std::string(R"([{"departure_time": "7:05"},)") +
                            R"({"departure_time": "8:00", "duration_min": )" + bad + "}]");
    EXPECT_THROW(save_timetable(DAY, ORIGIN, DESTINATION, rows, SOURCE, db(), third), InvalidInput);
    expect_unchanged();
  }
}

}  // namespace
}  // namespace faehre
