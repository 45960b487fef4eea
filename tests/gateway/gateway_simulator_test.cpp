#include "sim/gateway_simulator.h"

#include <gtest/gtest.h>

#include <set>

#include "core/gateway_requests.h"
#include "core/harbors.h"
#include "core/json_text.h"
#include "tests/support/simulated_gateway.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;
using testing::SimulatedGateway;

// Session entry and login as the gateway client does them.
struct LoggedIn {
  HttpSession session;
  // Kept as JSON rather than as a string, so that it goes back to the gateway with the type it was
  // granted in.
  ordered_json session_id;
  std::string client_number;
  // Later forms send this as client_password; the account's password is used for the login alone.
  std::string token;

  // Session entry comes first because the login form carries the granted session id. Both requests
  // share one HttpSession, since the gateway also expects the session's cookie.
  LoggedIn() {
    session_id =
        parse_json_body(post_multipart(session, ENTER_PATH, {{ENTER_FIELD, "p"}})).at("session_id");
    const ordered_json login = {{"sessionId", session_id},
                                {"name", testing::TEST_USER},
                                {"password", testing::TEST_PASSWORD},
                                {"device_UDID", "d"},
                                {"hash_valid_seconds", 3600}};
    const auto answer =
        parse_json_body(post_multipart(session, LOGIN_PATH, {{CLIENT_FIELD, compact_json(login)}}));
    // at() throws when the member is absent, so a refused login ends the test here and not in some
    // later request.
    client_number = answer.at("client_number");
    token = answer.at("token");
  }

  // Returns the raw response so that a caller can check a refusal's status as well as a parsed
  // answer. An empty password stands for "use the token", which means that an empty
  // client_password cannot be sent through this method.
  HttpResponse timetable(const std::string& origin, const std::string& destination,
                         const std::string& date, const std::string& password = "") {
    ordered_json form = {{"booking_number", ""},
                         {"sessionId", session_id},
                         {"client_number", client_number},
                         {"client_password", password.empty() ? token : password}};
    // "0" is a string key, so trips and tickets become JSON objects with numbered members, not
    // arrays.
    form["trips"]["0"] = {{"departure_harbor", origin},
                          {"arrival_harbor", destination},
                          {"date", date},
                          {"date_open", false}};
    form["tickets"]["0"] = {{"ticket_type", "ERW"},
                            {"is_vehicle", false},
                            {"ticket_quantity", 1},
                            {"ticket_quantity2", nullptr},
                            {"line_id", "0"}};
    return post_multipart(session, TIMETABLE_PATH, {{TIMETABLE_FIELD, compact_json(form)}});
  }

  // Each call sends one timetable request, which counts towards a change arranged with
  // change_status_after.
  std::vector<std::string> departures_with(const std::string& origin,
                                           const std::string& destination, const std::string& date,
                                           const std::string& status) {
    std::vector<std::string> out;
    const ordered_json answer = parse_json_body(timetable(origin, destination, date));
    for (const auto& item : answer.at("out")) {
      if (item.at("status") == status) out.push_back(item.at("departure_time"));
    }
    return out;
  }
};

TEST(SimulatedGatewayTimetable, AnswersTheDailyPatternOfTheRequestedDay) {
  SimulatedGateway gateway;
  LoggedIn client;
  const auto saturday = parse_json_body(client.timetable("DEDAG", "DEWYK", "2030-06-01"));
  // Has to be an ASSERT: indexing a const JSON array past its end is undefined, so the test must
  // stop before reading element 1 of a shorter list.
  ASSERT_EQ(saturday.at("out").size(), 3u);
  // Comparing the dumped text pins the order of the members and the type of each value along with
  // the contents.
  EXPECT_EQ(saturday["out"][1].dump(),
            R"({"departure_time":"10:30","arrival_time":"11:20","duration_min":50,"vessel":"SHO",)"
            R"("vessel_name":"Schleswig-Holstein","voyage_number":"1025","status":"DEP30",)"
            R"("status_message":"Fahrzeugdeck ausgebucht"})");
  // The 13:30 sailing runs at weekends only; the reverse direction has no pattern.
  EXPECT_EQ(parse_json_body(client.timetable("DEDAG", "DEWYK", "2030-06-03")).at("out").size(), 2u);
  EXPECT_EQ(parse_json_body(client.timetable("DEWYK", "DEDAG", "2030-06-03")).dump(),
            R"({"out":[]})");
}

TEST(SimulatedGatewayTimetable, SailingTurnsBookableAfterSomeRequestsOrOnCommand) {
  SimulatedGateway gateway;
  // With a count of 2, the first two answers for this sailing still say DEP30 and the third says
  // OK.
  gateway->change_status_after({"DEDAG", "DEWYK", "2030-06-01", "10:30", "OK", 2});
  LoggedIn client;
  const std::vector<std::string> full{"10:30"};
  EXPECT_EQ(client.departures_with("DEDAG", "DEWYK", "2030-06-01", "DEP30"), full);
  EXPECT_EQ(client.departures_with("DEDAG", "DEWYK", "2030-06-01", "DEP30"), full);
  EXPECT_TRUE(client.departures_with("DEDAG", "DEWYK", "2030-06-01", "DEP30").empty());
  // The change was bound to 1 June, so the same sailing a day later is still full.
  EXPECT_EQ(client.departures_with("DEDAG", "DEWYK", "2030-06-02", "DEP30"), full);

  // Unlike the counted change, this one shows in the very next answer.
  gateway->set_sailing_status("DEDAG", "DEWYK", "2030-06-02", "07:30", "OVB");
  EXPECT_EQ(client.departures_with("DEDAG", "DEWYK", "2030-06-02", "OVB"),
            std::vector<std::string>{"07:30"});
}

TEST(SimulatedGatewayTimetable, RefusesClientsThatAreNotLoggedIn) {
  SimulatedGateway gateway;
  LoggedIn client;
  // The session and its cookie are valid here; the wrong token alone is enough for a 403.
  EXPECT_EQ(client.timetable("DEDAG", "DEWYK", "2030-06-01", "falsches-token").status, 403);
  HttpSession stranger;  // knows the session id but lacks the session's cookie
  ordered_json form = {{"sessionId", client.session_id},
                       {"client_number", client.client_number},
                       {"client_password", client.token}};
  // This form has no trips or tickets, and the expected answer is still 403.
  EXPECT_EQ(
      post_multipart(stranger, TIMETABLE_PATH, {{TIMETABLE_FIELD, compact_json(form)}}).status,
      403);
}

TEST(SimulatedGatewayTimetable, CountsGrantedLoginsAndRefusesExpiredSessions) {
  SimulatedGateway gateway;
  LoggedIn first;
  gateway->refuse_logins(true);
  EXPECT_THROW(LoggedIn(), std::exception);  // a refusal carries no token
  gateway->refuse_logins(false);
  EXPECT_EQ(gateway->granted_logins(), 1u);

  gateway->expire_sessions();
  EXPECT_EQ(first.timetable("DEDAG", "DEWYK", "2030-06-01").status, 403);
  LoggedIn second;
  EXPECT_EQ(second.timetable("DEDAG", "DEWYK", "2030-06-01").status, 200);
  EXPECT_EQ(gateway->granted_logins(), 2u);
}

TEST(SimulatedGatewayClientData, ListsTheAccountsBookingsWithResolvedDays) {
  SimulatedGateway gateway;
  LoggedIn client;
  const ordered_json form = {{"sessionId", client.session_id},
                             {"client_number", client.client_number},
                             {"client_password", client.token},
                             {"sections",
                              {{"vehicle_list", false},
                               {"address", false},
                               {"booking_list", true},
                               {"employee_discount_list", false},
                               {"multicard_list", false}}}};
  const auto answer = parse_json_body(
      post_multipart(client.session, CLIENT_DATA_PATH, {{CLIENT_FIELD, compact_json(form)}}));
  // The list of bookings is an array, while the trips inside a booking are an object with the keys
  // "0" and "1".
  const auto& trips = answer.at("booking_list").at(0).at("trips");
  EXPECT_EQ(answer["booking_list"][0]["booking_number"], "B-4711");
  // The scenario places this trip three days from today, so the expected day is computed at run
  // time from the simulator's own local_today.
  const std::string expected =
      iso_day(std::chrono::year_month_day(sim::local_today() + std::chrono::days(3)));
  EXPECT_EQ(trips.at("0").at("date"), expected);
  EXPECT_EQ(trips.at("1").at("departure_harbor"), "DEWYK");
}

TEST(Multipart, ReadsFramingAndRefusesBrokenBodies) {
  // The quotes are not part of the boundary, and inside them a space is allowed.
  EXPECT_EQ(sim::multipart_boundary("multipart/form-data; boundary=\"a b\""), "a b");
  // The media type is matched without regard to case, and no space is needed after the semicolon.
  EXPECT_EQ(sim::multipart_boundary("Multipart/Form-Data;boundary=xyz"), "xyz");
  EXPECT_FALSE(sim::multipart_boundary("application/json"));
  // The second value contains a line break of its own. Only a line break followed by "--xyz" ends
  // a part, so "zwei\r\nZeilen" must survive whole.
  const auto parts = sim::parse_multipart(
      "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--xyz\r\n"
      "Content-Disposition: form-data; name=\"b\"\r\nContent-Type: text/plain\r\n\r\n"
      "zwei\r\nZeilen\r\n--xyz--\r\n",
      "xyz");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "a");
  EXPECT_EQ(parts[1].value, "zwei\r\nZeilen");
  EXPECT_EQ(parts[1].headers.size(), 2u);
  // In turn: an empty body, a part whose head never reaches its blank line, and a value with no
  // closing boundary after it.
  for (const char* broken : {"", "--xyz\r\nno head", "--xyz\r\nA: b\r\n\r\nnever ends"}) {
    EXPECT_THROW(sim::parse_multipart(broken, "xyz"), std::invalid_argument) << broken;
  }
}

TEST(DemoScenario, EveryDirectionSailsAndSomeSailingsAreFull) {
  SimulatedGateway gateway(sim::load_scenario(DEMO_SCENARIO));
  HttpSession session;
  // Log in with the demo account the way the demo does.
  const auto scenario = sim::load_scenario(DEMO_SCENARIO);
  // Stops the test before accounts[0] is read from an empty list.
  ASSERT_FALSE(scenario.accounts.empty());
  const auto entry = parse_json_body(post_multipart(session, ENTER_PATH, {{ENTER_FIELD, "p"}}));
  // Leaves out device_UDID and hash_valid_seconds, which the simulator does not insist on.
  const ordered_json login = {{"sessionId", entry.at("session_id")},
                              {"name", scenario.accounts[0].name},
                              {"password", scenario.accounts[0].password}};
  const auto auth =
      parse_json_body(post_multipart(session, LOGIN_PATH, {{CLIENT_FIELD, compact_json(login)}}));
  std::set<std::string> statuses;
  for (const auto& [origin, destination] : all_directions()) {
    ordered_json form = {{"sessionId", entry["session_id"]},
                         {"client_number", auth.at("client_number")},
                         {"client_password", auth.at("token")}};
    form["trips"]["0"] = {
        {"departure_harbor", origin}, {"arrival_harbor", destination}, {"date", "2031-03-12"}};
    // auto copies the array out of the temporary answer; a reference to it would dangle after this
    // statement.
    const auto out = parse_json_body(post_multipart(session, TIMETABLE_PATH,
                                                    {{TIMETABLE_FIELD, compact_json(form)}}))
                         .at("out");
    EXPECT_FALSE(out.empty()) << origin << " > " << destination;
    for (const auto& item : out) statuses.insert(item.at("status").get<std::string>());
  }
  // The statuses are gathered over all directions, so a single direction need not offer all three.
  EXPECT_TRUE(statuses.count("OK") && statuses.count("DEP30") && statuses.count("OVB"));
}

}  // namespace
}  // namespace faehre
