#include "core/gateway_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/database.h"
#include "core/paths.h"
#include "tests/client/client_fixture.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;
using testing::BOOKING_TARGET;
using testing::MONDAY;
using testing::SCHEDULE_TARGET;
using testing::TEST_PASSWORD;

using GatewayClientTest = testing::ClientTest;

// Gives the rows as one text, so a comparison covers values, row order and key order at once.
std::string dump_rows(const std::vector<GatewayTimetableRow>& rows) {
  return ordered_json(rows).dump();
}

// Follows one fetch through its three requests and ties each to the answer before it: the session
// from the entry goes into the login, and session, client number and token go into the timetable
// request.
TEST_F(GatewayClientTest, TimetableOperationSendsEnterLoginAndOneRequestExactly) {
  GatewayClient client = schedule_client();
  const auto rows = client.fetch_timetable("DEDAG", "DEWYK", MONDAY);

  const auto received = gateway_->requests();
  // The checks below index the three requests, so a shorter list must end the test here.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(paths(), (std::vector<std::string>{ENTER_PATH, LOGIN_PATH, TIMETABLE_PATH}));
  // The whole list of names is compared, so an additional form field would fail as well.
  EXPECT_EQ(received[0].field_names(), std::vector<std::string>{ENTER_FIELD});
  EXPECT_EQ(received[1].field_names(), std::vector<std::string>{CLIENT_FIELD});
  EXPECT_EQ(received[2].field_names(), std::vector<std::string>{TIMETABLE_FIELD});

  // The pattern accepts lower-case version 4 UUIDs: the third group starts with 4, the fourth with
  // 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(*received[0].field(ENTER_FIELD), uuid));
  EXPECT_TRUE(std::regex_match(client.device_uid(), uuid));
  // The device identifier and the proposed session are separate values; one must not be reused for
  // the other.
  EXPECT_NE(client.device_uid(), *received[0].field(ENTER_FIELD));

  // The granted session, not the proposed one; umlauts of the user as \u escapes.
  const std::string granted = ordered_json::parse(received[0].response_body)["session_id"];
  // The login's token takes the place of the password: it is sent as client_password in the
  // request after it.
  const std::string token = ordered_json::parse(received[1].response_body)["token"];
  EXPECT_EQ(*received[1].field(CLIENT_FIELD),
            R"({"sessionId":")" + granted +
                R"(","name":"j\u00f6rg.\u00e4hnlich@example.org","password":")" + TEST_PASSWORD +
                R"(","device_UDID":")" + client.device_uid() + R"(","hash_valid_seconds":3600})");
  EXPECT_EQ(
      *received[2].field(TIMETABLE_FIELD),
      R"({"booking_number":"","sessionId":")" + granted +
          R"(","client_number":"100234","client_password":")" + token +
          R"(","trips":{"0":{"departure_harbor":"DEDAG","arrival_harbor":"DEWYK",)"
          R"("date":"2030-06-03","date_open":false}},"tickets":{"0":{"ticket_type":"ERW",)"
          R"("is_vehicle":false,"ticket_quantity":1,"ticket_quantity2":null,"line_id":"0"}}})");
  // The password travels in the login only.
  EXPECT_EQ(received[0].body.find(TEST_PASSWORD), std::string::npos);
  EXPECT_EQ(received[2].body.find(TEST_PASSWORD), std::string::npos);
  EXPECT_TRUE(received[2].header("Cookie").has_value());

  // Reading through an empty optional would be undefined, so the test stops here if no login was
  // kept.
  ASSERT_TRUE(client.auth().has_value());
  EXPECT_EQ(client.auth()->session_id, granted);
  EXPECT_EQ(client.auth()->client_number, "100234");
  EXPECT_EQ(client.auth()->token, token);
  EXPECT_EQ(client.request_count(), 3);

  EXPECT_EQ(dump_rows(rows),
            R"([{"date":"2030-06-03","origin":"DEDAG","destination":"DEWYK",)"
            R"("departure_time":"07:30","arrival_time":"08:20","duration_min":50,)"
            R"("vessel_code":"UWE","vessel_name":"Uthlande","voyage_number":"1021",)"
            R"("status_code":"OK","status":"frei"},)"
            R"({"date":"2030-06-03","origin":"DEDAG","destination":"DEWYK",)"
            R"("departure_time":"10:30","arrival_time":"11:20","duration_min":50,)"
            R"("vessel_code":"SHO","vessel_name":"Schleswig-Holstein","voyage_number":"1025",)"
            R"("status_code":"DEP30","status":"ausgebucht"}])");
}

// Four requests need three pauses, recorded when the gateway had seen 1, 2 and 3 requests; a pause
// before the first would show up as 0.
TEST_F(GatewayClientTest, PacesEveryRequestButTheFirstWithinTheQuickClickRange) {
  GatewayClient client = schedule_client();  // the real random draw
  client.fetch_timetable("DEDAG", "DEWYK", MONDAY);
  client.fetch_timetable("DEWYK", "DEDAG", MONDAY);

  // One login for both requests; the policy is asked once, before anything was sent.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{ENTER_PATH, LOGIN_PATH, TIMETABLE_PATH, TIMETABLE_PATH}));
  EXPECT_EQ(requests_at_policy_, std::vector<std::size_t>{0});
  EXPECT_TRUE(client.policy_checked());
  EXPECT_EQ(requests_at_pause_, (std::vector<std::size_t>{1, 2, 3}));
  // Both bounds are allowed values, and the draw is random, so only the range can be checked.
  for (double pause : pauses_) {
    EXPECT_GE(pause, 0.35);
    EXPECT_LE(pause, 0.9);
  }
}

// Replaces the random draw to show that the client asks for the range 0.35 to 0.9 before each
// pause and waits exactly the value it is given.
TEST_F(GatewayClientTest, DrawsEachPauseFromTheRandomSource) {
  std::vector<std::pair<double, double>> asked;
  // Three requests pause twice, so two values suffice; at() throws if a third is asked for.
  const std::vector<double> draws = {0.35, 0.9};
  GatewayClientOptions options = recording_options();
  options.random_pause = [&](double low, double high) {
    asked.emplace_back(low, high);
    // The range has already been appended, so the first call sees size 1 and takes draws[0].
    return draws.at(asked.size() - 1);
  };
  GatewayClient client(AccountRole::BOOKING_READONLY, BOOKING_TARGET, options);
  client.fetch_bookings_readonly();
  EXPECT_EQ(asked, (std::vector<std::pair<double, double>>{{0.35, 0.9}, {0.35, 0.9}}));
  EXPECT_EQ(pauses_, draws);
}

TEST_F(GatewayClientTest, BookingsAreReadWithTheBookingListOnlyAndReturnedUnchanged) {
  GatewayClient client = booking_client();
  const ordered_json answer = client.fetch_bookings_readonly();

  const auto received = gateway_->requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(paths(), (std::vector<std::string>{ENTER_PATH, LOGIN_PATH, CLIENT_DATA_PATH}));
  EXPECT_EQ(received[2].field_names(), std::vector<std::string>{CLIENT_FIELD});
  // Of the five sections just booking_list is true, so address, vehicles and the other lists are
  // not requested.
  EXPECT_EQ(*received[2].field(CLIENT_FIELD),
            R"({"sessionId":")" + client.auth()->session_id +
                R"(","client_number":"100234","client_password":")" + client.auth()->token +
                R"(","sections":{"vehicle_list":false,"address":false,"booking_list":true,)"
                R"("employee_discount_list":false,"multicard_list":false}})");
  EXPECT_EQ(answer.dump(), ordered_json::parse(received[2].response_body).dump());
  // A known booking number shows that the equal texts above really hold bookings and are not two
  // empty answers.
  EXPECT_EQ(answer["booking_list"][0]["booking_number"], "B-4711");
}

// The booking role may read a timetable through this separate call, and only with the last
// argument true; the refusals further down cover the other combinations.
TEST_F(GatewayClientTest, BookedJourneyTimetableUsesThePersonalAccount) {
  GatewayClient client = booking_client();
  using namespace std::chrono;
  // The date is given as a Day here and as text elsewhere; both reach the gateway in the form
  // 2030-06-03.
  const auto rows = client.fetch_timetable_for_booked_journey(
      "DEWYK", "DEDAG", Day{year{2030}, month{6}, day{3}}, true);
  EXPECT_EQ(paths(), (std::vector<std::string>{ENTER_PATH, LOGIN_PATH, TIMETABLE_PATH}));
  const auto sent = ordered_json::parse(*gateway_->requests()[2].field(TIMETABLE_FIELD));
  EXPECT_EQ(sent["trips"]["0"].dump(),
            R"({"departure_harbor":"DEWYK","arrival_harbor":"DEDAG","date":"2030-06-03",)"
            R"("date_open":false})");
  EXPECT_TRUE(rows.empty());  // the small scenario sails only from Dagebüll
}

// Each case breaks a rule that the client can judge by itself. Nothing may be sent, and the policy
// must not be asked either, so these checks have to stay ahead of both.
TEST_F(GatewayClientTest, RefusesBeforeAnyTrafficAndBeforeThePolicy) {
  struct Case {
    AccountRole role;
    std::function<void(GatewayClient&)> call;
    std::string message;
    // True demands a RoleViolation; false demands an Error of another type.
    bool role_violation;
  };
  const Case cases[] = {
      {AccountRole::BOOKING_READONLY,
       [](GatewayClient& c) { c.fetch_timetable("DEDAG", "DEWYK", MONDAY); },
       "Das Buchungskonto darf niemals für Fahrplanabfragen verwendet werden.", true},
      {AccountRole::SCHEDULE,
       [](GatewayClient& c) {
         c.fetch_timetable_for_booked_journey("DEDAG", "DEWYK", MONDAY, true);
       },
       "Der gebuchte Fahrplan muss mit dem persönlichen Konto gelesen werden.", true},
      {AccountRole::SCHEDULE,
       [](GatewayClient& c) {
         // Role and flag are both wrong here, and the message is about the role, so the role is
         // judged first.
         c.fetch_timetable_for_booked_journey("DEDAG", "DEWYK", MONDAY, false);
       },
       "Der gebuchte Fahrplan muss mit dem persönlichen Konto gelesen werden.", true},
      {AccountRole::BOOKING_READONLY,
       [](GatewayClient& c) {
         // The role fits, so the false flag alone causes the refusal.
         c.fetch_timetable_for_booked_journey("DEDAG", "DEWYK", MONDAY, false);
       },
       "Das persönliche Konto darf nur den Fahrplan einer exakt gespeicherten Buchung lesen.",
       true},
      {AccountRole::SCHEDULE, [](GatewayClient& c) { c.fetch_bookings_readonly(); },
       "Online-Buchungen dürfen nur mit dem Buchungskonto gelesen werden.", true},
      {AccountRole::SCHEDULE, [](GatewayClient& c) { c.fetch_timetable("DEDAG", "DESLQ", MONDAY); },
       "Die Verbindung ist nicht freigegeben.", false},
      {AccountRole::BOOKING_READONLY,
       [](GatewayClient& c) {
         // Role and flag are right; what remains is a connection from a harbor to itself.
         c.fetch_timetable_for_booked_journey("DEWYK", "DEWYK", MONDAY, true);
       },
       "Die Verbindung ist nicht freigegeben.", false},
      {AccountRole::SCHEDULE,
       [](GatewayClient& c) { c.fetch_timetable("DEDAG", "DEWYK", "2030-02-30"); },
       "Das Reisedatum ist kein gültiges Datum.", false},
  };
  for (const auto& c : cases) {
    // The target fits the role and is stored, so a missing credential cannot be what stops the
    // call.
    GatewayClient client(c.role, c.role == AccountRole::SCHEDULE ? SCHEDULE_TARGET : BOOKING_TARGET,
                         recording_options());
    try {
      c.call(client);
      ADD_FAILURE() << "no refusal: " << c.message;
    } catch (const RoleViolation& e) {
      // This handler stands before the one for Error, so just the other errors reach the second.
      EXPECT_TRUE(c.role_violation) << c.message;
      EXPECT_EQ(e.what(), c.message);
    } catch (const Error& e) {
      EXPECT_FALSE(c.role_violation) << c.message;
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(client.request_count(), 0) << c.message;
    EXPECT_FALSE(client.auth().has_value());
  }
  // Gateway and policy record are shared by the clients of the loop, so these two checks cover all
  // cases together.
  EXPECT_EQ(gateway_->request_count(), 0u);
  EXPECT_TRUE(requests_at_policy_.empty());
}

// One client makes three calls: the first is stopped by the policy, the second asks again and
// passes, the third relies on that pass. That gives 2 checks and 4 requests, namely entry, login
// and two timetables.
TEST_F(GatewayClientTest, PausedPolicyStopsTheFirstRequestUntilItPasses) {
  int checks = 0;
  bool paused = true;
  GatewayClientOptions options = recording_options();
  // Replaces the fixture's recorder, while pauses are still recorded instead of slept.
  options.check_policy = [&] {
    ++checks;
    if (paused) throw ServicePaused("Online-Abfragen sind angehalten.");
  };
  GatewayClient client(AccountRole::SCHEDULE, SCHEDULE_TARGET, options);
  EXPECT_THROW(client.fetch_timetable("DEDAG", "DEWYK", MONDAY), ServicePaused);
  EXPECT_EQ(gateway_->request_count(), 0u);
  EXPECT_FALSE(client.policy_checked());

  // Only a passed check is remembered.
  paused = false;
  client.fetch_timetable("DEDAG", "DEWYK", MONDAY);
  client.fetch_timetable("DEDAG", "DEWYK", MONDAY);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(gateway_->request_count(), 4u);
}

TEST_F(GatewayClientTest, StoredPauseStopsTheClientThroughTheDefaultPolicyCheck) {
  const auto db = paths::RESERVATION_DB_PATH();
  // Two hours ahead keeps the stored pause valid for the whole test; an end in the past would be
  // no proof of a current pause.
  const auto until = std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now() + std::chrono::hours(2));
  set_schema_value("remote_service_state", "paused", db);
  set_schema_value("remote_service_message", "Wartung am Gateway", db);
  set_schema_value("remote_service_valid_until", format_local_iso(until), db);

  GatewayClientOptions options = recording_options();
  options.check_policy = nullptr;  // the production check on the sandbox's files
  GatewayClient client(AccountRole::BOOKING_READONLY, BOOKING_TARGET, options);
  try {
    client.fetch_bookings_readonly();
    ADD_FAILURE() << "the stored pause was not enforced";
  } catch (const ServicePaused& e) {
    // Only the stored message is searched for, so the wording around it may change without
    // breaking the test.
    EXPECT_NE(std::string(e.what()).find("Wartung am Gateway"), std::string::npos) << e.what();
  }
  EXPECT_EQ(gateway_->request_count(), 0u);
  EXPECT_EQ(client.request_count(), 0);
}

// The empty policy record shows that the credential is read before the policy is asked, so an
// unknown target fails without either a check or a request.
TEST_F(GatewayClientTest, MissingCredentialFailsBeforeAnyRequest) {
  GatewayClient client(AccountRole::SCHEDULE, "MeineFaehre-Unbekannt", recording_options());
  try {
    client.fetch_timetable("DEDAG", "DEWYK", MONDAY);
    ADD_FAILURE() << "no failure";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), PlatformError::NOT_FOUND);
  }
  EXPECT_EQ(gateway_->request_count(), 0u);
  EXPECT_TRUE(requests_at_policy_.empty());
}

// The request count of a case tells where the operation broke off: 1 after the entry, 2 after the
// login. In neither case may a partial login remain in the client or the booking list be
// requested.
TEST_F(GatewayClientTest, FailedLoginLeavesNoAuthAndPassesTheCauseOn) {
  struct Case {
    const char* name;
    std::function<void(sim::GatewaySimulator&)> setup;
    std::function<void(const std::exception&)> check;
    std::size_t requests;
  };
  // The text is taken by value and copied into the returned check, because the check runs long
  // after this call has ended.
  const auto message = [](std::string expected) {
    return [expected](const std::exception& e) { EXPECT_EQ(e.what(), expected); };
  };
  const std::string no_session = "Das Gateway hat keine Sitzung freigegeben.";
  const std::string login_failed = "Die Anmeldung bei meineFähre ist fehlgeschlagen.";
  const Case cases[] = {
      {"session refused", [](sim::GatewaySimulator& s) { s.refuse_sessions(true); },
       message(no_session), 1},
      {"entry without enter_allowed",
       [](sim::GatewaySimulator& s) {
         // A session identifier alone is no permission: without enter_allowed the entry counts as
         // refused.
         s.answer_with(ENTER_PATH, {200, "application/json", R"({"session_id":"abc"})"});
       },
       message(no_session), 1},
      {"entry without session_id",
       [](sim::GatewaySimulator& s) {
         // Here permission is given but the identifier is missing, which is a JSON error and not a
         // refusal.
         s.answer_with(ENTER_PATH, {200, "application/json", R"({"enter_allowed":true})"});
       },
       [](const std::exception& e) { EXPECT_NE(dynamic_cast<const JsonError*>(&e), nullptr); }, 1},
      {"entry answered 503", [](sim::GatewaySimulator& s) { s.fail_with_status(ENTER_PATH, 503); },
       [](const std::exception& e) {
         const auto* http = dynamic_cast<const HttpError*>(&e);
         // The cast gives null for another type, and the status must not be read through it.
         ASSERT_NE(http, nullptr);
         EXPECT_EQ(http->status(), 503);
       },
       1},
      {"client number without token",
       [](sim::GatewaySimulator& s) {
         s.answer_with(LOGIN_PATH, {200, "application/json", R"({"client_number":"100234"})"});
       },
       message(login_failed), 2},
      {"empty token",
       [](sim::GatewaySimulator& s) {
         // An empty token is treated like a missing one, so a client number never counts as a
         // login by itself.
         s.answer_with(LOGIN_PATH,
                       {200, "application/json", R"({"client_number":"100234","token":""})"});
       },
       message(login_failed), 2},
      {"refused login", [](sim::GatewaySimulator& s) { s.refuse_logins(true); },
       message(login_failed), 2},
      {"login in HTML", [](sim::GatewaySimulator& s) { s.answer_html(LOGIN_PATH); },
       [](const std::exception& e) { EXPECT_NE(dynamic_cast<const JsonError*>(&e), nullptr); }, 2},
  };
  for (const auto& c : cases) {
    // A gateway of its own for each case keeps the requests and the scripted failure of one case
    // out of the next.
    testing::SimulatedGateway gateway;
    c.setup(gateway.sim());
    GatewayClient client = booking_client();
    try {
      client.fetch_bookings_readonly();
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const std::exception& e) {
      // The checks do not know their case, so the trace adds its name to their failures.
      SCOPED_TRACE(c.name);
      c.check(e);
      // Whatever the cause, the error text must not carry the password, since such texts may be
      // shown or logged.
      EXPECT_EQ(std::string(e.what()).find(TEST_PASSWORD), std::string::npos);
    }
    EXPECT_FALSE(client.auth().has_value()) << c.name;
    EXPECT_EQ(gateway->request_count(), c.requests) << c.name;
    EXPECT_EQ(client.request_count(), static_cast<int>(c.requests)) << c.name;
  }
}

// The failed entry counts as traffic, so the second entry waits first: the pauses fall after 1, 2
// and 3 requests. The passed policy check outlives the failed login and is not repeated, but the
// session is requested anew.
TEST_F(GatewayClientTest, LaterRequestAfterAFailedLoginLogsInAgainAfterAPause) {
  gateway_->refuse_sessions(true);
  GatewayClient client = schedule_client();
  EXPECT_THROW(client.fetch_timetable("DEDAG", "DEWYK", MONDAY), Error);
  gateway_->refuse_sessions(false);
  client.fetch_timetable("DEDAG", "DEWYK", MONDAY);

  EXPECT_EQ(paths(),
            (std::vector<std::string>{ENTER_PATH, ENTER_PATH, LOGIN_PATH, TIMETABLE_PATH}));
  EXPECT_EQ(requests_at_pause_, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(requests_at_policy_, std::vector<std::size_t>{0});
  EXPECT_TRUE(client.auth().has_value());
}

TEST_F(GatewayClientTest, NumericSessionIdentifiersTravelAsText) {
  gateway_->numeric_session_ids(true);
  GatewayClient client = schedule_client();
  client.fetch_timetable("DEDAG", "DEWYK", MONDAY);
  const auto received = gateway_->requests();
  // dump() turns the JSON number into its digits without quotes; a granted 42 must then travel as
  // the text "42".
  const std::string granted = ordered_json::parse(received[0].response_body)["session_id"].dump();
  EXPECT_EQ(client.auth()->session_id, granted);
  // rfind with position 0 can match just at the start, so this checks the beginning of the login
  // field.
  EXPECT_EQ(received[1].field(CLIENT_FIELD)->rfind(R"({"sessionId":")" + granted + "\",", 0), 0u);
  // Shows that the gateway accepts the identifier in its text form.
  EXPECT_EQ(received[2].response_status, 200);
}

TEST_F(GatewayClientTest, TransportFailureIsCountedAndPassedOn) {
  gateway_->delay(TIMETABLE_PATH, std::chrono::seconds(30));
  GatewayClientOptions options = recording_options();
  // The limit of 300 ms is far below the 30 seconds of delay, so the third request times out while
  // entry and login answer normally. It still counts as sent.
  options.timeout = std::chrono::milliseconds(300);
  GatewayClient client(AccountRole::SCHEDULE, SCHEDULE_TARGET, options);
  EXPECT_THROW(client.fetch_timetable("DEDAG", "DEWYK", MONDAY), TransportError);
  EXPECT_EQ(client.request_count(), 3);
  gateway_->release_held();
}

}  // namespace
}  // namespace faehre

namespace faehre {
namespace {

// Reading back alone would also pass if both directions changed together, so the two texts are
// pinned as well. Case matters: "Schedule" is refused.
TEST(AccountRoleText, ReadsBackItsOwnTextsOnly) {
  for (AccountRole role : {AccountRole::SCHEDULE, AccountRole::BOOKING_READONLY}) {
    EXPECT_EQ(parse_account_role(account_role_text(role)), role);
  }
  EXPECT_EQ(account_role_text(AccountRole::SCHEDULE), "schedule");
  EXPECT_EQ(account_role_text(AccountRole::BOOKING_READONLY), "booking_readonly");
  EXPECT_THROW(parse_account_role("Schedule"), InvalidInput);
}

}  // namespace
}  // namespace faehre
