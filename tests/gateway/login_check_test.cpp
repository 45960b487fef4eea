#include "core/login_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "base/errors.h"
#include "core/credentials.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;
using testing::SimulatedGateway;
using testing::TEST_PASSWORD;
using testing::TEST_USER;

constexpr const char* TARGET = "Kojenwacht-Persoenliches-Konto";

class LoginCheck : public testing::Sandbox {
 protected:
  void SetUp() override {
    // Comes first so that the credential goes into the sandbox's store.
    Sandbox::SetUp();
    write_generic_credential(TARGET, TEST_USER, TEST_PASSWORD);
  }
};

TEST_F(LoginCheck, SendsSessionEntryAndLoginExactly) {
  SimulatedGateway gateway;
  const ordered_json result = verify_login(TARGET);
  // The verdict keeps the umlauts as plain UTF-8, whereas the login form checked below sends them
  // as escapes.
  EXPECT_EQ(result.dump(),
            R"({"http_status":200,"username":"jörg.ähnlich@example.org","login_ok":true,)"
            R"("client_number_present":true,"token_present":true})");

  const auto received = gateway->requests();
  // The two elements are indexed right after this, so the test has to stop if a request is absent.
  ASSERT_EQ(received.size(), 2u);
  const auto& entry = received[0];
  const auto& login = received[1];
  EXPECT_EQ(entry.target, "/enter/enter");
  EXPECT_EQ(login.target, "/client/login");
  EXPECT_EQ(entry.field_names(), std::vector<std::string>{ENTER_FIELD});
  EXPECT_EQ(login.field_names(), std::vector<std::string>{CLIENT_FIELD});
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(*entry.field(ENTER_FIELD), uuid));
  for (const auto& r : received) {
    EXPECT_EQ(r.header("Origin"), gateway.origin());
    EXPECT_EQ(r.header("Referer"), gateway.origin() + "/");
  }
  // The cookie handed out at session entry has to come back with the login, which shows that both
  // requests share one HTTP session.
  EXPECT_TRUE(login.header("Cookie").has_value());

  // The granted session (not the proposed one) and the umlauts as \u escapes.
  const std::string granted = ordered_json::parse(entry.response_body)["session_id"];
  // The simulator grants an id other than the proposed one, so a client that kept using its own
  // proposal would be noticed.
  EXPECT_NE(granted, *entry.field(ENTER_FIELD));
  const std::string sent = *login.field(CLIENT_FIELD);
  // The device id is random, so it is read from the sent form and spliced into the expected text.
  // Everything else in the form can then be compared byte for byte.
  const std::string device = ordered_json::parse(sent).value("device_UDID", "");
  EXPECT_TRUE(std::regex_match(device, uuid));
  EXPECT_NE(device, *entry.field(ENTER_FIELD));
  EXPECT_EQ(sent, R"({"sessionId":")" + granted +
                      R"(","name":"j\u00f6rg.\u00e4hnlich@example.org","password":")" +
                      TEST_PASSWORD + R"(","device_UDID":")" + device +
                      R"(","hash_valid_seconds":1800})");
}

TEST_F(LoginCheck, KeepsTheJsonTypeOfTheGrantedSession) {
  SimulatedGateway gateway;
  gateway->numeric_session_ids(true);
  EXPECT_TRUE(verify_login(TARGET)["login_ok"].get<bool>());
  // Request 0 is the session entry, request 1 the login.
  const std::string sent = *gateway->requests().at(1).field(CLIENT_FIELD);
  // The id 4711 must appear without quotes; a client that turned it into a string would send
  // "4711" and miss this prefix.
  EXPECT_EQ(sent.rfind(R"({"sessionId":4711,"name":)", 0), 0u) << sent;
}

TEST_F(LoginCheck, JudgesTheLoginAnswer) {
  const std::string user = R"("username":"jörg.ähnlich@example.org")";
  struct Case {
    const char* name;
    std::function<void(sim::GatewaySimulator&)> setup;
    // The complete dumped verdict, so the order of the members counts and an unexpected extra
    // member fails the row.
    std::string expected;
  };
  // The client number decides login_ok: it suffices without a token, but a token does not suffice
  // without it. In the HTML row response_type takes the place of the two presence flags, as there
  // is no JSON to look into.
  const Case cases[] = {
      {"client number without token",
       [](sim::GatewaySimulator& s) {
         s.answer_with(LOGIN_PATH, {200, "application/json", R"({"client_number":"100234"})"});
       },
       R"({"http_status":200,)" + user +
           R"(,"login_ok":true,"client_number_present":true,"token_present":false})"},
      {"refusal naming password and name",
       [](sim::GatewaySimulator& s) {
         // The fields are given as password, name and are expected back as name, password, so the
         // verdict does not simply repeat the order given.
         s.refuse_logins(true, {"password", "name"});
       },
       R"({"http_status":200,)" + user +
           R"(,"login_ok":false,"client_number_present":false,"token_present":false,)"
           R"("error_fields":["name","password"]})"},
      {"empty client number with token",
       [](sim::GatewaySimulator& s) {
         // An empty string counts as no client number.
         s.answer_with(LOGIN_PATH,
                       {200, "application/json", R"({"client_number":"","token":"t"})"});
       },
       R"({"http_status":200,)" + user +
           R"(,"login_ok":false,"client_number_present":false,"token_present":true})"},
      {"HTML instead of JSON", [](sim::GatewaySimulator& s) { s.answer_html(LOGIN_PATH); },
       R"({"http_status":200,)" + user +
           R"(,"login_ok":false,"response_type":"text/html; charset=utf-8"})"},
      {"server error", [](sim::GatewaySimulator& s) { s.fail_with_status(LOGIN_PATH, 500); },
       R"({"http_status":500,)" + user +
           R"(,"login_ok":false,"client_number_present":false,"token_present":false})"},
  };
  for (const auto& c : cases) {
    SimulatedGateway gateway;
    c.setup(gateway.sim());
    EXPECT_EQ(verify_login(TARGET).dump(), c.expected) << c.name;
  }
}

TEST_F(LoginCheck, WrongStoredPasswordIsRefusedWithTheNamedFields) {
  // Replaces the password that SetUp stored under the same target.
  write_generic_credential(TARGET, TEST_USER, "falsch");
  SimulatedGateway gateway;
  const ordered_json result = verify_login(TARGET);
  EXPECT_FALSE(result["login_ok"].get<bool>());
  // Both fields are named although only the password is wrong.
  EXPECT_EQ(result["error_fields"], ordered_json::parse(R"(["name","password"])"));
}

TEST_F(LoginCheck, SessionEntryFailuresEndTheCheckBeforeTheLogin) {
  struct Case {
    const char* name;
    std::function<void(sim::GatewaySimulator&)> setup;
    // Calls verify_login itself, because the rows differ in the exception type and in what they
    // check on it.
    std::function<void()> expect_failure;
  };
  const Case cases[] = {
      {"refused", [](sim::GatewaySimulator& s) { s.refuse_sessions(true); },
       [] {
         try {
           verify_login(TARGET);
           // Reached only if verify_login returns. It does not throw, so the handler below cannot
           // swallow it.
           ADD_FAILURE() << "no failure";
         } catch (const Error& e) {
           EXPECT_STREQ(e.what(), "Das Gateway hat keine Sitzung freigegeben.");
         }
       }},
      {"enter_allowed missing",
       [](sim::GatewaySimulator& s) {
         // An answer without enter_allowed is treated like a refusal and gives the same message.
         s.answer_with(ENTER_PATH, {200, "application/json", R"({"session_id":"s"})"});
       },
       [] {
         try {
           verify_login(TARGET);
           ADD_FAILURE() << "no failure";
         } catch (const Error& e) {
           EXPECT_STREQ(e.what(), "Das Gateway hat keine Sitzung freigegeben.");
         }
       }},
      {"HTTP error", [](sim::GatewaySimulator& s) { s.fail_with_status(ENTER_PATH, 502); },
       [] {
         try {
           verify_login(TARGET);
           ADD_FAILURE() << "no failure";
         } catch (const HttpError& e) {
           EXPECT_EQ(e.status(), 502);
         }
       }},
      {"not JSON", [](sim::GatewaySimulator& s) { s.answer_html(ENTER_PATH); },
       [] { EXPECT_THROW(verify_login(TARGET), JsonError); }},
      {"no session_id",
       [](sim::GatewaySimulator& s) {
         // Permission alone is not enough: the login form needs the id, and the error has to name
         // the absent member.
         s.answer_with(ENTER_PATH, {200, "application/json", R"({"enter_allowed":true})"});
       },
       [] {
         try {
           verify_login(TARGET);
           ADD_FAILURE() << "no failure";
         } catch (const Error& e) {
           EXPECT_NE(std::string(e.what()).find("session_id"), std::string::npos);
         }
       }},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failures raised inside the lambda, which has no access to it.
    SCOPED_TRACE(c.name);
    SimulatedGateway gateway;
    c.setup(gateway.sim());
    c.expect_failure();
    // Only the session entry went out; the password was never sent.
    EXPECT_EQ(gateway->request_count(), 1u);
  }
}

TEST_F(LoginCheck, MissingCredentialSendsNothing) {
  SimulatedGateway gateway;
  try {
    verify_login("Kojenwacht-Gibt-Es-Nicht");
    ADD_FAILURE() << "no failure";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), PlatformError::NOT_FOUND);
  }
  // The credential is looked up before the first request, so a wrong target name causes no
  // traffic.
  EXPECT_EQ(gateway->request_count(), 0u);
}

TEST_F(LoginCheck, LoginTimeOutIsATransportError) {
  SimulatedGateway gateway;
  // Only the login is delayed, and by far more than the 300 ms allowed, so the session entry
  // succeeds and the time-out falls on the login.
  gateway->delay(LOGIN_PATH, std::chrono::minutes(1));
  EXPECT_THROW(
      verify_login(TARGET, platform::default_credential_store(), std::chrono::milliseconds(300)),
      TransportError);
}

}  // namespace
}  // namespace faehre
