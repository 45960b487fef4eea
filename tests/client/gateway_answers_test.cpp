/*
 * Replaces the simulated gateway's answers with prepared bodies and checks what the client makes
 * of them. Timetable items are compared field by field after mapping, and malformed ones must make
 * the whole call fail with one fixed message. HTTP errors and bodies that are no JSON must keep
 * their own exception types instead of turning into that message. The request counts are checked
 * along with the failures, so a repeated request would be noticed.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/gateway_client.h"
#include "tests/client/client_fixture.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;
using testing::MONDAY;

using GatewayAnswers = testing::ClientTest;

// Compared as the full text, because other failures may also arrive as Error and the type alone
// would not tell them apart.
const char* const TIMETABLE_FORMAT = "Die Fahrplanantwort hat ein unbekanntes Format.";

void answer_timetable(sim::GatewaySimulator& sim, const std::string& body, int status = 200) {
  sim.answer_with(TIMETABLE_PATH, {status, "application/json", body});
}

// All items travel in one answer, so the test covers their order as well as the mapping of each.
TEST_F(GatewayAnswers, MapsEachItemInTheGatewaysOrder) {
  struct Case {
    const char* item;
    // Leaves out date, origin and destination: they come from the query, are the same for each row
    // and are put in front below.
    const char* row;  // the row from departure_time on
  };
  // The status text is settled in steps. A known code decides alone, so OK gives "frei" despite
  // its message "Plätze frei". An unknown code such as WAIT shows the trimmed message, or the code
  // itself if the message is empty. With neither, it is "Ohne Angabe". DEP and DEP30 are different
  // codes with different texts. A numeric duration loses its fraction, 50.9 becoming 50, and an
  // empty or missing one becomes 0.
  const Case cases[] = {
      {R"({"departure_time":" 07:30 ","arrival_time":"08:20 ","duration_min":50,)"
       R"("vessel":" UWE","vessel_name":" Uthlande ","voyage_number":" 1021 ","status":"OK",)"
       R"("status_message":"Plätze frei"})",
       R"("departure_time":"07:30","arrival_time":"08:20","duration_min":50,"vessel_code":"UWE",)"
       R"("vessel_name":"Uthlande","voyage_number":"1021","status_code":"OK","status":"frei")"},
      {R"({"departure_time":"10:30","status":"DEP30"})",
       R"("departure_time":"10:30","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"DEP30","status":"ausgebucht")"},
      {R"({"vessel_name":"","status":"DEP"})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"DEP","status":"Abgefahren")"},
      {R"({"status":"WAIT","status_message":" Warteliste "})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"WAIT","status":"Warteliste")"},
      {R"({"status":"WAIT","status_message":""})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"WAIT","status":"WAIT")"},
      // The code stays as sent, so a padded code is no known code.
      {R"({"status":" OK "})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":" OK ","status":" OK ")"},
      {R"({})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"","status":"Ohne Angabe")"},
      {R"({"departure_time":null,"vessel_name":null,"status":null,"duration_min":null})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"","status":"Ohne Angabe")"},
      {R"({"duration_min":50.9,"status":"OVB"})",
       R"("departure_time":"","arrival_time":"","duration_min":50,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"OVB","status":"ausgebucht")"},
      {R"({"duration_min":" 45 "})",
       R"("departure_time":"","arrival_time":"","duration_min":45,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"","status":"Ohne Angabe")"},
      {R"({"duration_min":""})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"","status":"Ohne Angabe")"},
      {R"({"duration_min":0})",
       R"("departure_time":"","arrival_time":"","duration_min":0,"vessel_code":"",)"
       R"("vessel_name":"Fähre","voyage_number":"","status_code":"","status":"Ohne Angabe")"},
  };
  std::string out = "[";
  std::string expected = "[";
  for (const auto& c : cases) {
    // A length above 1 means that something follows the opening bracket, so a comma is due before
    // each item but the first.
    if (out.size() > 1) {
      out += ",";
      expected += ",";
    }
    out += c.item;
    expected += std::string(R"({"date":"2030-06-03","origin":"DEDAG","destination":"DEWYK",)") +
                c.row + "}";
  }
  answer_timetable(gateway_.sim(), R"({"out":)" + out + "]}");

  GatewayClient client = schedule_client();
  const auto rows = client.fetch_timetable("DEDAG", "DEWYK", MONDAY);
  // Has to be an ASSERT: the loop below uses the row index for the cases and the expected rows
  // too, and more rows than cases would read past the end.
  ASSERT_EQ(rows.size(), std::size(cases));
  // Compared row by row so that a failure names the item.
  const ordered_json want = ordered_json::parse(expected + "]");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Comparing the dumped texts also checks the order of the keys, which ordered_json keeps as
    // inserted.
    EXPECT_EQ(ordered_json(rows[i]).dump(), want[i].dump()) << cases[i].item;
  }
}

// An empty list is a valid answer without sailings, unlike a missing or null "out", which the next
// test expects to fail.
TEST_F(GatewayAnswers, EmptyListIsAnEmptyDay) {
  answer_timetable(gateway_.sim(), R"({"out":[]})");
  GatewayClient client = schedule_client();
  EXPECT_TRUE(client.fetch_timetable("DEDAG", "DEWYK", MONDAY).empty());
}

TEST_F(GatewayAnswers, WrongShapesFailTheWholeTimetable) {
  // The limits lie close to values the mapping test accepts: null is fine for a text but not for
  // the list, the number 50.9 is cut to 50 but the text "50.5" is refused, and an empty duration
  // text is 0 while "50 min" fails.
  const char* const bodies[] = {
      R"([])",
      R"({})",
      R"({"out":{}})",
      R"({"out":"keine"})",
      R"({"out":null})",
      // One bad item spoils the answer, also after good ones.
      R"({"out":[{"departure_time":"07:30"},1]})",
      R"({"out":["07:30"]})",
      R"({"out":[[]]})",
      // Numbers where texts belong are a changed format, not a clock time.
      R"({"out":[{"departure_time":930}]})",
      R"({"out":[{"status":1}]})",
      R"({"out":[{"vessel_name":true}]})",
      R"({"out":[{"status_message":{"text":"frei"}}]})",
      // Durations that are no whole number of minutes.
      R"({"out":[{"duration_min":"50.5"}]})",
      R"({"out":[{"duration_min":"50 min"}]})",
      R"({"out":[{"duration_min":"-5"}]})",
      R"({"out":[{"duration_min":-5}]})",
      R"({"out":[{"duration_min":1e12}]})",
      R"({"out":[{"duration_min":true}]})",
  };
  for (const char* body : bodies) {
    answer_timetable(gateway_.sim(), body);
    // A new client for each body starts its request count afresh, which the check at the end of
    // the loop relies on.
    GatewayClient client = schedule_client();
    try {
      client.fetch_timetable("DEDAG", "DEWYK", MONDAY);
      // Reached if the call returns normally. It records the failure and lets the remaining bodies
      // run.
      ADD_FAILURE() << "accepted: " << body;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string(TIMETABLE_FORMAT)) << body;
    }
    // The count is the same for each body and the same as for the HTTP error below, so asking
    // again after a refused answer would show here.
    EXPECT_EQ(client.request_count(), 3) << body;
  }
}

TEST_F(GatewayAnswers, HttpAndJsonFailuresPassOnUnchanged) {
  gateway_->fail_with_status(TIMETABLE_PATH, 502);
  GatewayClient schedule = schedule_client();
  // The handler takes HttpError alone; a failure turned into another type would escape it and fail
  // the test.
  try {
    schedule.fetch_timetable("DEDAG", "DEWYK", MONDAY);
    ADD_FAILURE() << "accepted a 502";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 502);
  }
  EXPECT_EQ(schedule.request_count(), 3);  // counted although answered with an error

  // A page of HTML fails in the parser, before the shape is looked at, so JsonError is expected
  // and not the message about an unknown format.
  gateway_->answer_html(CLIENT_DATA_PATH);
  GatewayClient booking = booking_client();
  EXPECT_THROW(booking.fetch_bookings_readonly(), JsonError);
  EXPECT_EQ(booking.request_count(), 3);
}

TEST_F(GatewayAnswers, BookingAnswerMustBeAnObject) {
  // All four bodies are valid JSON, so they pass the parser and are refused for their shape. That
  // is why the message is compared here and not just the type.
  for (const char* body : {R"([])", R"("Buchungen")", R"(null)", R"(42)"}) {
    gateway_->answer_with(CLIENT_DATA_PATH, {200, "application/json", body});
    GatewayClient client = booking_client();
    try {
      client.fetch_bookings_readonly();
      ADD_FAILURE() << "accepted: " << body;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string("Die Buchungsantwort hat ein unbekanntes Format.")) << body;
    }
  }
}

}  // namespace
}  // namespace faehre
